/*
 * Keeps an edited line and its cursor in step with what the screens show. Press sorts each key to
 * one editing method, which changes text_ and pos_ and appends the matching display texts to out;
 * these must be sent in order, since each starts where the last left the cursor. pos_ counts from
 * 1, so the character under the cursor is text_[pos_ - 1]. edited_ decides whether typing may
 * still clear the offered text.
 */
#include "door/line_editor.h"

#include <algorithm>

namespace tarnell {
namespace {

constexpr uint8_t kBackspace = 8;
constexpr uint8_t kCr = 13;
constexpr uint8_t kCtrlY = 25;
const std::string kRubout = "\b";

std::string Lefts(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "@B";
  return s;
}

}  // namespace

// The cursor starts just behind the offered text: "ABC" gives 4. pos_ reads text_ and edited_
// reads max_, so the order of the members in the class matters.
LineEditor::LineEditor(std::string_view initial, int maximum, bool colour)
    : text_(initial),
      max_(maximum <= 0 ? kLongest : std::min(static_cast<size_t>(maximum), kLongest)),
      colour_(colour),
      pos_(text_.size() + 1),
      edited_(max_ == kLongest) {}

std::vector<std::string> LineEditor::Start() const {
  return {"@0F@" + text_};
}

std::vector<std::string> LineEditor::Press(const Key& key) {
  std::vector<std::string> out;
  if (done_) return out;
  if (key.IsCursor()) {
    if (!colour_) return out;
    if (key.action == KeyAction::kRight) MoveRight(out);
    if (key.action == KeyAction::kLeft) MoveLeft(out);
    if (key.action == KeyAction::kDelete) DeleteAtCursor(out);
    return out;
  }
  switch (key.character) {
    case kCr:
      done_ = true;
      break;
    case kCtrlY:
      EraseAll(out);
      break;
    case kBackspace:
      Backspace(out);
      break;
    default:
      Type(key.character, out);
      break;
  }
  return out;
}

void LineEditor::MoveRight(std::vector<std::string>& out) {
  // The limit is the field, not the text, so the cursor can pass the text's end; Type fills the
  // gap with blanks.
  if (pos_ >= max_) return;
  ++pos_;
  out.push_back("@F");
  edited_ = true;
}

void LineEditor::MoveLeft(std::vector<std::string>& out) {
  if (pos_ <= 1) return;
  --pos_;
  out.push_back("@B");
  edited_ = true;
}

void LineEditor::DeleteAtCursor(std::vector<std::string>& out) {
  if (pos_ >= max_) return;
  if (pos_ <= text_.size()) text_.erase(pos_ - 1, 1);
  Redraw(out);
  edited_ = true;
}

void LineEditor::EraseAll(std::vector<std::string>& out) {
  if (text_.empty()) return;
  // Blank what follows the cursor, then rub out the whole text from the end.
  out.push_back(std::string(text_.size() + 1 - std::min(pos_, text_.size() + 1), ' '));
  // With "ABC" and the cursor at 2, two blanks cover B and C and leave the cursor at 4; three
  // rubouts then bring it to 1.
  for (size_t i = 0; i < text_.size(); ++i) out.push_back(kRubout);
  text_.clear();
  pos_ = 1;
}

void LineEditor::Backspace(std::vector<std::string>& out) {
  if (pos_ <= 1) return;
  // Must be settled before the erase shortens the text. With the cursor on the D of "ABCD", asking
  // afterwards would compare 4 with 3 and leave the old D on the screen.
  bool tail = pos_ <= text_.size();
  // Past the text's end there is nothing to erase, and only the cursor steps back.
  if (pos_ - 2 < text_.size()) text_.erase(pos_ - 2, 1);
  out.push_back(kRubout);
  --pos_;
  edited_ = true;
  if (tail) {
    // The characters after the cursor move one place left.
    std::string rest = text_.substr(pos_ - 1) + " ";
    out.push_back(rest);
    out.push_back(Lefts(rest.size()));
  }
}

void LineEditor::Type(uint8_t c, std::vector<std::string>& out) {
  // A full field takes no more, except a one-character field, where the new key replaces the old.
  if (text_.size() >= max_ && max_ != 1) return;
  if (!edited_) {
    for (size_t i = 1; i < pos_; ++i) out.push_back(kRubout);
    text_.clear();
    pos_ = 1;
  }
  if (pos_ > max_ && !colour_) {
    // Only a one-character field gets here: the new key replaces the old.
    out.push_back("@D");
    --pos_;
  }
  // Typing inside the text overwrites: X at position 2 of "ABCD" gives "AXCD".
  if (pos_ <= text_.size()) {
    text_[pos_ - 1] = static_cast<char>(c);
  } else {
    // With "AB" and the cursor at 5, the text grows to four characters before X is added: "AB  X".
    text_.resize(pos_ - 1, ' ');
    text_.push_back(static_cast<char>(c));
  }
  if (max_ > 1 && text_.size() > max_) text_.resize(max_);
  out.push_back(std::string(1, static_cast<char>(c)));
  if (max_ == 1 && colour_)
    out.push_back("@B");  // the cursor stays on the single position
  else
    ++pos_;
  edited_ = true;
}

void LineEditor::Redraw(std::vector<std::string>& out) const {
  // Deleting B from "ABCD" at position 2 leaves "ACD": one step left, four characters written,
  // then three steps back to 2. The added blank covers the old last character.
  out.push_back(Lefts(pos_ - 1));
  out.push_back(text_ + " ");
  // The cursor may stand past the text's end (moved right over nothing).
  out.push_back(Lefts(text_.size() + 2 > pos_ ? text_.size() + 2 - pos_ : 0));
}

}  // namespace tarnell
