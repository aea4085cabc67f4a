// The part every sender machine shares: the receiver's bytes waiting to be
// read, the output waiting for the line, the time as last told, and the
// waits the protocols are written with (a byte with a timeout, room in the
// output, a pause). A wait suspends the protocol's coroutine; whatever the
// owner brings next (bytes, room, the time, a cancel, a hang-up) resumes it,
// and it looks again. Nothing here touches a line or a clock.
#pragma once

#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "serial/port.h"
#include "serial/sender_machine.h"
#include "serial/sender_task.h"
#include "serial/zmodem_frame.h"

namespace tarnell {

class SenderCore : public SenderMachine {
 public:
  void Setup(SenderSetup setup, SenderHooks hooks) override;
  void Start(int64_t nowMs) final;
  void Received(std::string_view bytes, int64_t nowMs) final;
  size_t InputRoom() const final;
  void Wake(int64_t nowMs) final;
  std::string_view Output() const final { return out_.View(); }
  void Sent(size_t n, int64_t nowMs) final;
  void LineHolds(size_t bytes, int64_t nowMs) final;
  size_t LineLevelWanted() const final { return levelWanted_; }
  bool WantsInput() const final { return wantsInput_; }
  int64_t WakeAtMs() const final { return wakeAt_; }
  unsigned TakeLineRequests() final;
  void Cancel(int64_t nowMs) final;
  void LineLost(int64_t nowMs) final;
  bool Done() const final { return started_ && root_.Finished(); }
  KitCode Status() const final { return status_; }
  const SenderFigures& Figures() const final;

  // What the receiver may have sent ahead and not been read: past this it
  // waits in the line (the kernel's buffer, where flow control holds it).
  static constexpr size_t kInputBound = 8192;

 protected:
  // The protocol, from the first byte to the end of the batch.
  virtual Task<void> Run() = 0;
  // Brings figures_ up to date with what the line has taken.
  virtual void RefreshFigures() const {}

 public:
  // --- what the protocols (and their helpers) are written with ---
  // Suspends until anything happens or the time untilMs comes.
  struct Pause {
    SenderCore& core;
    int64_t until;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) noexcept {
      core.waiting_ = h;
      core.wakeAt_ = until;
    }
    void await_resume() const noexcept { core.wakeAt_ = kNoWake; }
  };
  Pause Until(int64_t ms) { return Pause{*this, ms}; }

  int64_t Now() const { return now_; }
  // A byte, kReadTimeout or kReadLineGone. A cancel ends one wait early
  // (as a timeout), so that the protocol sees it at once.
  Task<int> ReadByte(int64_t timeoutMs);
  Task<void> Sleep(int64_t ms);
  // Until Waiting() <= level: true when it got there before timeoutMs.
  Task<bool> WaitOutput(size_t level, int64_t timeoutMs);
  // Output not yet on the wire: ours, and what the line holds of it.
  size_t Waiting() const { return out_.size() + lineHolds_; }
  bool CharReady() const { return inPos_ < in_.size(); }
  // Asks the owner for what has arrived, at its next turn.
  void LookForInput() { wantsInput_ = true; }
  // Lets the owner hand the output over before going on (a wait that ends
  // at its next turn).
  Pause Yield() { return Pause{*this, now_}; }
  int GetChar() { return CharReady() ? static_cast<uint8_t>(in_[inPos_++]) : kReadTimeout; }
  void PurgeInput();
  void PurgeOutput();
  bool AbortRequested() const { return abort_; }
  bool Carrier() const { return !lineGone_; }
  // Every byte the line has taken so far, and the last time it took any.
  int64_t Handed() const { return handed_; }
  int64_t LastSentMs() const { return lastSentMs_; }
  void Notify(bool starting = false, bool ending = false) {
    if (hooks_.status) hooks_.status(starting, ending);
  }
  void Log(LogEvent event) {
    if (hooks_.log) hooks_.log(event);
  }
  bool NextFile(std::string& name) { return hooks_.nextFile && hooks_.nextFile(name); }
  zm::FrameBuffer& Out() { return out_; }

 protected:
  SenderSetup setup_;
  SenderHooks hooks_;
  KitCode status_ = KitCode::kOk;
  mutable SenderFigures figures_;
  zm::FrameBuffer out_;
  size_t lineHolds_ = 0;

 private:
  void Resume();

  Task<void> root_;
  bool started_ = false;
  std::coroutine_handle<> waiting_;
  int64_t wakeAt_ = kNoWake;
  size_t levelWanted_ = kNoLevel;
  int64_t now_ = 0;
  std::string in_;
  size_t inPos_ = 0;
  int64_t handed_ = 0;
  int64_t lastSentMs_ = 0;
  unsigned requests_ = 0;
  bool abort_ = false;
  bool abortSeen_ = false;
  bool lineGone_ = false;
  bool wantsInput_ = false;
};

}  // namespace tarnell
