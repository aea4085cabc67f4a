#include "door/keys.h"

namespace tarnell {
namespace {

constexpr uint8_t kNul = 0;
constexpr uint8_t kEsc = 27;

}  // namespace

void KeyDecoder::Feed(uint8_t byte) {
  switch (state_) {
    case State::Ground:
      if (byte == kNul) {
        state_ = State::AfterNul;
      } else if (byte == kEsc) {
        state_ = State::AfterEsc;
      } else {
        keys_.push_back({byte, KeyAction::None});
      }
      return;
    case State::AfterNul:
      // Whatever follows the NUL is its scan letter; the key is a blank.
      state_ = State::Ground;
      keys_.push_back({' ', byte == 'M'   ? KeyAction::Right
                            : byte == 'K' ? KeyAction::Left
                                          : KeyAction::None});
      return;
    case State::AfterEsc:
      if (byte == '[') {
        state_ = State::Csi;
        parameters_ = 0;
        return;
      }
      // ESC and something else: the ESC is a key, and the byte starts afresh.
      state_ = State::Ground;
      keys_.push_back({kEsc, KeyAction::None});
      Feed(byte);
      return;
    case State::Csi:
      // ECMA-48 5.4: parameter and intermediate bytes are 0x20-0x3F; the
      // next byte ends the sequence (a runaway one after 16).
      if (byte >= 0x20 && byte < 0x40 && parameters_ < kMaxParameters) {
        ++parameters_;
        return;
      }
      state_ = State::Ground;
      if (parameters_ == 0 && byte == 'C') keys_.push_back({' ', KeyAction::Right});
      if (parameters_ == 0 && byte == 'D') keys_.push_back({' ', KeyAction::Left});
      return;
  }
}

void KeyDecoder::Timeout() {
  if (state_ == State::AfterNul) keys_.push_back({' ', KeyAction::None});
  if (state_ == State::AfterEsc) keys_.push_back({kEsc, KeyAction::None});
  state_ = State::Ground;
}

Key KeyDecoder::TakeKey() {
  Key k = keys_.front();
  keys_.pop_front();
  return k;
}

void KeyDecoder::Clear() {
  keys_.clear();
  state_ = State::Ground;
}

}  // namespace tarnell
