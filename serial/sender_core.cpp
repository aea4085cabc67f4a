/*
 * Drives a protocol coroutine from its owner's calls. After Setup() and Start(), the owner reports
 * bytes, time, output taken, a cancel or a hang-up; each call records the news first and then may
 * resume the suspended wait, which checks its condition again. The protocol therefore runs inside
 * these calls, until its next wait. Output goes the other way, through out_, until Sent() drops
 * what the line took.
 */
#include "serial/sender_core.h"

#include <algorithm>
#include <utility>

#include "serial/port.h"

namespace tarnell {

void SenderCore::Setup(SenderSetup setup, SenderHooks hooks) {
  setup_ = std::move(setup);
  hooks_ = std::move(hooks);
  if (!setup_.fileName.empty()) figures_.file = setup_.fileName;
}

void SenderCore::Start(int64_t nowMs) {
  now_ = nowMs;
  lastSentMs_ = nowMs;
  root_ = Run();
  started_ = true;
  root_.StartRoot();
}

// The handle is cleared before the resume, since the coroutine stores its next one during it;
// clearing afterwards would lose that wait.
void SenderCore::Resume() {
  if (!waiting_) return;
  // The protocol runs on until its next wait, which sets waiting_ again.
  std::exchange(waiting_, {}).resume();
}

void SenderCore::Received(std::string_view bytes, int64_t nowMs) {
  now_ = std::max(now_, nowMs);
  if (inPos_ == in_.size()) {
    in_.clear();
    inPos_ = 0;
  } else if (inPos_ > kInputBound / 2) {
    in_.erase(0, inPos_);
    inPos_ = 0;
  }
  // Bytes past the room are dropped, so the owner must ask InputRoom() first: with 8000 unread,
  // only 192 more fit.
  in_.append(bytes.substr(0, InputRoom()));
  wantsInput_ = false;
  Resume();
}

size_t SenderCore::InputRoom() const {
  size_t unread = in_.size() - inPos_;
  return unread < kInputBound ? kInputBound - unread : 0;
}

void SenderCore::Wake(int64_t nowMs) {
  now_ = std::max(now_, nowMs);
  Resume();
}

void SenderCore::Sent(size_t n, int64_t nowMs) {
  now_ = std::max(now_, nowMs);
  n = std::min(n, out_.size());
  if (n == 0) return;
  out_.Drop(n);
  handed_ += static_cast<int64_t>(n);
  lastSentMs_ = now_;
  Resume();
}

void SenderCore::LineHolds(size_t bytes, int64_t nowMs) {
  now_ = std::max(now_, nowMs);
  bool less = bytes < lineHolds_;
  lineHolds_ = bytes;
  // Only a falling count can end a wait for a level.
  if (less && levelWanted_ != kNoLevel) Resume();
}

unsigned SenderCore::TakeLineRequests() {
  return std::exchange(requests_, 0u);
}

void SenderCore::Cancel(int64_t nowMs) {
  now_ = std::max(now_, nowMs);
  abort_ = true;
  Resume();
}

void SenderCore::LineLost(int64_t nowMs) {
  now_ = std::max(now_, nowMs);
  lineGone_ = true;
  Resume();
}

const SenderFigures& SenderCore::Figures() const {
  RefreshFigures();
  return figures_;
}

Task<int> SenderCore::ReadByte(int64_t timeoutMs) {
  const int64_t deadline = now_ + std::max<int64_t>(0, timeoutMs);
  for (;;) {
    if (CharReady()) co_return GetChar();
    if (lineGone_) co_return kReadLineGone;
    if (now_ >= deadline) co_return kReadTimeout;
    // Bytes already here go first. Only one wait is cut short by a cancel; later ones run their
    // full time, so the protocol can still finish its exchange.
    if (abort_ && !abortSeen_) {
      abortSeen_ = true;
      co_return kReadTimeout;
    }
    co_await Until(deadline);
  }
}

// A cancel or hang-up does not shorten the pause, as the loop looks only at the time.
Task<void> SenderCore::Sleep(int64_t ms) {
  const int64_t until = now_ + ms;
  while (now_ < until) co_await Until(until);
}

Task<bool> SenderCore::WaitOutput(size_t level, int64_t timeoutMs) {
  const int64_t deadline = now_ + std::max<int64_t>(0, timeoutMs);
  for (;;) {
    if (Waiting() <= level) co_return true;
    if (lineGone_ || now_ >= deadline) co_return false;
    // Our own output is the driver's to hand over; past that, the line's
    // backlog is what the driver is asked to watch.
    levelWanted_ = out_.empty() ? level : kNoLevel;
    co_await Until(deadline);
    levelWanted_ = kNoLevel;
  }
}

void SenderCore::PurgeInput() {
  in_.clear();
  inPos_ = 0;
  requests_ |= kPurgeLineInput;
}

void SenderCore::PurgeOutput() {
  out_.Clear();
  // Counted as gone at once, before the owner has acted on the request, so Waiting() is 0 on
  // return.
  lineHolds_ = 0;
  requests_ |= kPurgeLineOutput;
}

}  // namespace tarnell
