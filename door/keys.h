// One key as the door's prompts see it, and the decoding of the caller's
// bytes into keys. The decoder does no I/O: bytes go in one at a time, keys
// come out; while it holds the start of a sequence (NUL or ESC) the reader
// gives it a short time for the rest and tells it when that time is up.
//
// The caller's cursor keys come two ways: NUL and a scan letter (M right, K
// left), as PC terminal programs send them, and ESC [ C / ESC [ D from the
// terminals of the ANSI family. Other escape sequences (up, down, function
// keys) are swallowed whole; a lone ESC stays an ordinary key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace tarnell {

enum class KeyAction : uint8_t { kNone, kRight, kLeft, kDelete };

struct Key {
  // The key's character. For a cursor key it is what a prompt that looks only
  // at characters sees: the scan code's letter (M, K, S) for the sysop's, a
  // blank for the caller's.
  uint8_t character = 0;
  KeyAction action = KeyAction::kNone;

  bool IsCursor() const { return action != KeyAction::kNone; }
  // An ordinary key (not a cursor key) with this character.
  bool Is(uint8_t c) const { return action == KeyAction::kNone && character == c; }
};

class KeyDecoder {
 public:
  // How long the rest of a sequence may take: terminals send a sequence in
  // one write, so it is normally there at once.
  static constexpr int64_t kSequenceWaitMs = 100;

  // One byte from the caller; any keys it completes are queued.
  void Feed(uint8_t byte);
  // The rest of a started sequence did not come in time.
  void Timeout();
  // A sequence is started and waits for more bytes.
  bool InSequence() const { return state_ != State::kGround; }

  bool HasKey() const { return !keys_.empty(); }
  Key TakeKey();
  // Forgets keys and any started sequence.
  void Clear();

 private:
  enum class State : uint8_t { kGround, kAfterNul, kAfterEsc, kCsi };
  static constexpr size_t kMaxParameters = 16;
  State state_ = State::kGround;
  size_t parameters_ = 0;  // of the sequence under way, at most kMaxParameters
  // Keys decoded and not yet taken. One byte completes at most two (an ESC
  // and the key after it) and the door's reader takes them before it feeds
  // the next byte, so no more than two wait here.
  std::deque<Key> keys_;
};

}  // namespace tarnell
