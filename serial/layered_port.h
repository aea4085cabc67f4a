// The base of a port that works on top of another port (the telnet layer over
// a socket, the caller's text over either): the line's own state (carrier,
// modem lines, hand-over to a child, close, the descriptor to poll) belongs
// to the port underneath, so those calls go straight through. A layer
// implements only what it changes on the way: the bytes in and out and the
// output it still holds.
#pragma once

#include <memory>
#include <utility>

#include "serial/port.h"

namespace tarnell {

class LayeredPort : public Port {
 public:
  explicit LayeredPort(std::unique_ptr<Port> inner) : inner_(std::move(inner)) {}

  Port& inner() { return *inner_; }

  bool CarrierDetect() override { return inner_->CarrierDetect(); }
  bool CarrierSeen() const override { return inner_->CarrierSeen(); }
  void SetModemLines(bool dtr, bool rts) override { inner_->SetModemLines(dtr, rts); }
  void SetDropOnClose(bool on) override { inner_->SetDropOnClose(on); }
  void Deactivate() override { inner_->Deactivate(); }
  void Activate() override { inner_->Activate(); }
  void Close() override { inner_->Close(); }
  int InputFd() const override { return inner_->InputFd(); }

 protected:
  std::unique_ptr<Port> inner_;
};

}  // namespace tarnell
