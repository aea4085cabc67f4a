// The text the HTML walk writes, as the article writer reads it (UTF-8):
// paragraphs apart by "\n\n", lines within one by "\n", no blank at the
// start or end of a line, list items starting with "- ". A line that does
// start with a blank is one line of a <pre> block, the rest of it to be
// shown as it stands. A kLeftOut (fetch/left_out.h) is marked where something
// between words was left out (a script, an image without alt text), and the
// text around it mended as for a character without a spelling when the
// text is taken: what Take() gives holds no mark.
//
// Breaks are collected as the strongest one pending (blank < table cell <
// line < paragraph) and written only when text follows, so empty blocks and
// trailing breaks leave nothing behind.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillan {

enum class Break { kNone, kBlank, kCell, kLine, kParagraph };

class TextBuilder {
 public:
  // Text of the document; white space in it is a blank (or, inside a
  // <pre>, kept as it stands).
  void Text(std::string_view s);
  void Want(Break b);
  // The next text starts a list item.
  void Item();
  // Text in capitals while at least one is open (a subhead).
  void Capitals(int by) { capitals_ += by; }
  // A <pre> block opens or closes; nested ones count as one.
  void Pre(int by);
  // Something a reader would have seen stood here and is left out.
  void LeftOut() { leftOut_ = true; }
  // Where the text written so far ends (for a footnote mark's place).
  size_t Size() const { return out_.size(); }
  // The text written since `from`, without the break written before it.
  std::string_view Since(size_t from) const;
  // The byte right before what Since(from) gives, or 0.
  char Before(size_t from) const;
  // Replaces what Since(from) gives with `text`.
  void ReplaceSince(size_t from, std::string_view text);
  std::string Take();

 private:
  void Flush();
  void Append(std::string_view s);
  void PreText(std::string_view s);
  void EndPreLine();

  std::string out_;
  Break pending_ = Break::kNone;
  int cells_ = 0;  // empty cells before the next one, with pending_ kCell
  bool item_ = false;
  bool leftOut_ = false;
  int capitals_ = 0;
  int pre_ = 0;
  std::string preLine_;      // the <pre> line being read
  size_t preColumn_ = 0;     // its length in characters, for tab stops
  bool preStarted_ = false;  // a line of this <pre> is written
  bool preGap_ = false;      // an empty line of it waits for the next one
};

// UTF-8 in capitals: ASCII, Latin-1 and Latin Extended-A, Greek, Cyrillic.
std::string UpperUtf8(std::string_view s);

}  // namespace quillan
