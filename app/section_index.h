// The article index of a section file and the cutting out of one article.
// A section file holds its articles one after another; an article starts at
// its heading, a line that ends in its only colon and comes right after a
// line of exactly three blanks (or right after another heading).
//
// Sections can be large (a whole day's wire feed), so nothing here holds a
// file in memory: SectionReader streams it through one fixed buffer, and
// the index keeps each heading's byte offset, so that an article is cut by
// seeking to it and reading only its own lines. The reader takes lines as
// the door's text files are read (at most 80 characters of a line, the rest
// skipped; CR LF, LF or CR; Ctrl-Z ends the file), so the index and the
// article agree with what the rest of the door would see in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "door/text_file.h"
#include "support/file_ops.h"

namespace quillan {

// The reader takes this much of a line; the rest of a longer line is skipped.
constexpr size_t kSectionLineMax = 80;
// What the list shows of a heading: its text without the colon, cut so that
// "    [NN] " and the text fit one 79-column row.
constexpr size_t kListedHeadingMax = 70;
// The article prompt takes two characters, so 99 is the highest article
// number a caller can give.
constexpr size_t kMaxHeadings = 99;
// Every article line is shown indented by this many blanks.
constexpr std::string_view kArticleIndent = "       ";

// Lines of a section file, read through a buffer of a fixed size. A read
// that fails ends the lines as the end of the file would; error() then
// holds its errno.
class SectionReader {
 public:
  static constexpr size_t kBufferSize = 64 * 1024;
  // Reads fd (which it does not own) from where it stands.
  SectionReader(tarnell::FileOps& ops, int fd, size_t bufferSize = kBufferSize);

  bool Eof();
  // The next line, at most kSectionLineMax bytes of it, and the byte offset
  // of its start. The view is valid until the next call.
  std::string_view ReadLine(int64_t* offset = nullptr);
  // Goes to a byte offset (the start of a line found before); false when
  // the file cannot be positioned there.
  bool Seek(int64_t offset);
  int error() const { return error_; }

 private:
  bool Fill();
  void SkipLineEnd(std::string_view& line);

  tarnell::FileOps& ops_;
  int fd_;
  std::vector<char> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
  int64_t base_ = 0;    // the file offset of buf_[0]
  bool ended_ = false;  // end of file, Ctrl-Z or a failed read
  int error_ = 0;
  std::string long_;  // a line that ran past the buffer
};

struct Heading {
  std::string text;  // as found, colon included
  int64_t offset;    // where the heading line starts
  // Where the search for the first line equal to it starts: at or before an
  // earlier ordinary line of the same text, which the article then starts
  // from; the heading's own offset when there is none.
  int64_t searchFrom;
};

// Not empty, ends in a colon and holds no other colon.
bool IsHeadingForm(std::string_view line);
// The headings of the file in order, at most kMaxHeadings; reads the file
// to its end. A line of exactly three blanks arms the recognition; while
// armed, a line in heading form is a heading and any other non-empty line
// disarms; an empty line changes nothing.
std::vector<Heading> IndexHeadings(SectionReader& file);
// A heading and the line (1-based) it stands on.
struct IndexedHeading {
  std::string text;
  size_t line;
};
// Every heading IndexHeadings finds, without its limit, with its line (for
// the issue check, which reads whole files).
std::vector<IndexedHeading> IndexHeadingLines(tarnell::TextFile& file);
// The same streamed to the end of the file, as the door reads a section:
// the first `keep` headings with their lines; `count` gets how many there
// are in all.
std::vector<IndexedHeading> IndexHeadingLines(SectionReader& file, size_t keep, size_t& count);
// The heading as the article shows it: light cyan, centred on an 80-column
// screen once the indent is added, the colon removed, an empty line after.
std::string CentredHeading(std::string_view heading);
// Article `number` (1-based) of the index: from the first line equal to its
// heading up to the line before the next article's heading, or to the end
// of the file; each line indented, the heading centred, handed to `line`.
// False (and no line) when the heading is not found again.
bool ExtractArticle(SectionReader& file, const std::vector<Heading>& headings, size_t number,
                    const std::function<void(std::string_view)>& line);

}  // namespace quillan
