#include "door/keys.h"

namespace tarnell {
namespace {

constexpr uint8_t kNul = 0;
constexpr uint8_t kEsc = 27;

}  // namespace

void KeyDecoder::Feed(uint8_t byte) {
  switch (state_) {
    case State::kGround:
      if (byte == kNul) {
        state_ = State::kAfterNul;
      } else if (byte == kEsc) {
        state_ = State::kAfterEsc;
      } else {
        keys_.push_back({byte, KeyAction::kNone});
      }
      return;
    case State::kAfterNul:
      // Whatever follows the NUL is its scan letter; the key is a blank.
      state_ = State::kGround;
      keys_.push_back({' ', byte == 'M'   ? KeyAction::kRight
                            : byte == 'K' ? KeyAction::kLeft
                                          : KeyAction::kNone});
      return;
    case State::kAfterEsc:
      if (byte == '[') {
        state_ = State::kCsi;
        parameters_ = 0;
        return;
      }
      // ESC and something else: the ESC is a key, and the byte starts afresh.
      state_ = State::kGround;
      keys_.push_back({kEsc, KeyAction::kNone});
      Feed(byte);
      return;
    case State::kCsi:
      // ECMA-48 5.4: parameter and intermediate bytes are 0x20-0x3F; the
      // next byte ends the sequence (a runaway one after 16).
      if (byte >= 0x20 && byte < 0x40 && parameters_ < kMaxParameters) {
        ++parameters_;
        return;
      }
      state_ = State::kGround;
      if (parameters_ == 0 && byte == 'C') keys_.push_back({' ', KeyAction::kRight});
      if (parameters_ == 0 && byte == 'D') keys_.push_back({' ', KeyAction::kLeft});
      return;
  }
}

void KeyDecoder::Timeout() {
  if (state_ == State::kAfterNul) keys_.push_back({' ', KeyAction::kNone});
  if (state_ == State::kAfterEsc) keys_.push_back({kEsc, KeyAction::kNone});
  state_ = State::kGround;
}

Key KeyDecoder::TakeKey() {
  Key k = keys_.front();
  keys_.pop_front();
  return k;
}

void KeyDecoder::Clear() {
  keys_.clear();
  state_ = State::kGround;
}

}  // namespace tarnell
