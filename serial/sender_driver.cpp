#include "serial/sender_driver.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace tarnell {

namespace {

// How often the carrier is looked at while the line keeps the driver busy,
// in time and in bytes handed over (a fast line can take megabytes between
// two looks at the clock's millisecond). The abort check is asked at every
// turn: it is cheap, and a sysop's abort must find the block being handed
// over, whichever it is.
constexpr int64_t kLookMs = 100;
constexpr size_t kCarrierLookBytes = 65536;
// A wait for room asks for this much of it: a big piece to hand over next.
constexpr size_t kRoomWanted = 1024;
// The receiver's bytes taken in one look, at most.
constexpr size_t kInputLook = 4096;

class Driver {
 public:
  Driver(SenderMachine& m, Port& port, Clock& clock, const std::function<bool()>& abort,
         const std::function<void()>& onStep, SenderWaits& waits)
      : m_(m), port_(port), clock_(clock), abort_(abort), onStep_(onStep), waits_(waits) {}

  KitCode Run() {
    m_.Start(clock_.MonotonicMs());
    Stepped();
    while (!m_.Done()) {
      Pass();
      Stepped();
    }
    Requests();
    return m_.Status();
  }

 private:
  void Pass();
  void Stepped() {
    if (onStep_) onStep_();
  }
  void Requests();
  bool Hand(int64_t now);
  void CheckAbort(int64_t now);
  void CheckCarrier(int64_t now);
  void Lost(int64_t now);
  void TakeInput(int64_t now);
  void Wait(int64_t now, bool outputWaits);
  void Read(int64_t now, int64_t timeoutMs);

  SenderMachine& m_;
  Port& port_;
  Clock& clock_;
  const std::function<bool()>& abort_;
  const std::function<void()>& onStep_;
  SenderWaits& waits_;
  bool cancelled_ = false;
  bool lost_ = false;
  int64_t nextLookMs_ = 0;
  size_t handedSinceLook_ = 0;
  bool refreshHolds_ = true;  // output was handed since the line's backlog was asked for
  size_t lastHolds_ = 0;      // the backlog it said
  bool lineFull_ = false;     // the last hand-over did not take everything
};

void Driver::Pass() {
  Requests();
  int64_t now = clock_.MonotonicMs();
  // What else the waits watch is served here when the line keeps the
  // driver from waiting, before the abort test reads the keys it brought.
  waits_.Between(port_, now);
  CheckAbort(now);
  if (now >= nextLookMs_ || handedSinceLook_ >= kCarrierLookBytes) CheckCarrier(now);
  if (m_.Done()) return;
  if (m_.WantsInput()) TakeInput(now);
  std::string_view out = m_.Output();
  // A line that has just taken less than it was offered is full: the wait
  // below asks it again once its backlog is known, and a try now would only
  // fail.
  if (!out.empty() && !lineFull_) {
    if (Hand(now)) return;
    if (!port_.CarrierSeen()) CheckCarrier(now);
    if (m_.Done()) return;
  }
  if (now >= m_.WakeAtMs()) {
    m_.Wake(now);
    return;
  }
  Wait(now, !out.empty());
}

// Hands the machine's output to the line; true when it took any.
bool Driver::Hand(int64_t now) {
  std::string_view out = m_.Output();
  size_t n = port_.PutString(out);
  lineFull_ = n < out.size();
  if (n == 0) return false;
  handedSinceLook_ += n;
  refreshHolds_ = true;
  m_.Sent(n, now);
  return true;
}

// What the machine asked of the line itself.
void Driver::Requests() {
  unsigned r = m_.TakeLineRequests();
  if (r & kPurgeLineOutput) port_.PurgeOutput();
  if (r & kPurgeLineInput) port_.PurgeInput();
}

void Driver::CheckAbort(int64_t now) {
  if (!cancelled_ && abort_ && abort_()) {
    cancelled_ = true;
    m_.Cancel(now);
  }
}

void Driver::CheckCarrier(int64_t now) {
  nextLookMs_ = now + kLookMs;
  handedSinceLook_ = 0;
  if (!port_.CarrierDetect()) Lost(now);
}

void Driver::Lost(int64_t now) {
  if (lost_) return;
  lost_ = true;
  m_.LineLost(now);
}

// What the receiver has sent, without waiting.
void Driver::TakeInput(int64_t now) {
  char buf[kInputLook];
  size_t n = 0;
  const size_t room = std::min(kInputLook, m_.InputRoom());
  while (n < room && port_.CharReady()) {
    int c = port_.GetChar();
    if (c < 0) break;
    buf[n++] = static_cast<char>(c);
  }
  m_.Received(std::string_view(buf, n), now);
}

void Driver::Wait(int64_t now, bool outputWaits) {
  int64_t timeout = std::max<int64_t>(0, m_.WakeAtMs() - now);
  if (abort_ || outputWaits) timeout = std::min(timeout, kLookMs);
  if (m_.Done()) return;
  if (outputWaits) {
    size_t waiting = port_.OutputWaiting();
    lastHolds_ = waiting;
    m_.LineHolds(waiting, now);
    // Asking moves the port's own buffer on to the kernel when the kernel
    // takes it: then the port has room at once, and waiting for the kernel
    // to send some first would leave the receiver idle.
    if (Hand(now)) return;
    if (waiting == 0) {
      // The line takes nothing and holds nothing: only time can change
      // that (or the receiver's bytes).
      Read(now, timeout);
      return;
    }
    // The receiver's bytes are taken when the machine looks for them (with
    // each batch it makes, and while it waits for room), not after every
    // wait: a read that finds nothing is a system call for each.
    bool there =
        waits_.ForOutput(port_, waiting > kRoomWanted ? waiting - kRoomWanted : 0, timeout);
    lineFull_ = false;
    now = clock_.MonotonicMs();
    if (!there) Lost(now);
    if (!port_.CarrierSeen()) CheckCarrier(now);
    m_.Wake(now);
    return;
  }
  if (size_t level = m_.LineLevelWanted(); level != SenderMachine::kNoLevel) {
    bool there = waits_.ForOutput(port_, level, timeout);
    now = clock_.MonotonicMs();
    m_.LineHolds(port_.OutputWaiting(), now);
    if (!there) Lost(now);
    if (!port_.CarrierSeen()) CheckCarrier(now);
    m_.Wake(now);
    return;
  }
  // Nothing to send: the machine waits for the receiver or the time.
  Read(now, timeout);
}

void Driver::Read(int64_t now, int64_t timeoutMs) {
  int c = waits_.ForByte(port_, timeoutMs);
  now = clock_.MonotonicMs();
  if (c >= 0) {
    char ch = static_cast<char>(c);
    m_.Received(std::string_view(&ch, 1), now);
    return;
  }
  if (c == kReadLineGone && !lost_) {
    Lost(now);
    return;
  }
  // What the line still holds matters to the machine's deadlines only when
  // one of them comes (its answer is late while our output drains), so the
  // line is asked then, not before every wait: an answer that comes in time
  // costs no system call for it.
  if (refreshHolds_ || lastHolds_ > 0) {
    lastHolds_ = port_.OutputWaiting();
    refreshHolds_ = false;
    m_.LineHolds(lastHolds_, now);
  }
  m_.Wake(now);
}

}  // namespace

KitCode DriveSender(SenderMachine& machine, Port& port, Clock& clock,
                    const std::function<bool()>& abort, const std::function<void()>& onStep,
                    SenderWaits* waits) {
  SenderWaits lineOnly;
  Driver driver(machine, port, clock, abort, onStep, waits ? *waits : lineOnly);
  return driver.Run();
}

}  // namespace tarnell
