// The line editor as a model: the text, the cursor and the limit. A key goes
// in, and out come the @-code texts that show the change on both screens,
// each to be sent with one SendCoded (a text that is exactly one BS is a
// rubout). InputLine feeds it GetKey's keys; the tests feed it keys alone.
//
// The first typed character replaces the offered text, unless the user moved
// the cursor first or the field is 255 long (then typing appends). Cursor
// keys work only with colour: without it the caller's terminal cannot move
// back over the field.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "door/keys.h"

namespace tarnell {

class LineEditor {
 public:
  // The longest field, and so the most the text ever holds, whatever the
  // caller types.
  static constexpr size_t kLongest = 255;

  // maximum 0 (or below) means 255, and so does anything above it.
  LineEditor(std::string_view initial, int maximum, bool colour);

  // What shows the offered text: white, then the text.
  std::vector<std::string> Start() const;
  // One key. After Enter the line is done and further keys change nothing.
  std::vector<std::string> Press(const Key& key);

  bool Done() const { return done_; }
  const std::string& Text() const { return text_; }
  // 1-based: 1 .. maximum + 1.
  size_t Cursor() const { return pos_; }

 private:
  void MoveRight(std::vector<std::string>& out);
  void MoveLeft(std::vector<std::string>& out);
  void DeleteAtCursor(std::vector<std::string>& out);
  void EraseAll(std::vector<std::string>& out);
  void Backspace(std::vector<std::string>& out);
  void Type(uint8_t c, std::vector<std::string>& out);
  // After an edit in the middle: from the field start the text and a blank,
  // then back to the cursor.
  void Redraw(std::vector<std::string>& out) const;

  std::string text_;  // at most max_ characters
  size_t max_;        // 1 .. kLongest
  bool colour_;
  size_t pos_;
  bool edited_;
  bool done_ = false;
};

}  // namespace tarnell
