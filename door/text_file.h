// Reading the door's text files (drop file, configuration, screens, help,
// the article being shown) line by line with a length limit (the rest of a
// longer line is skipped), lines ended by CR LF, LF alone or CR alone, and a
// Ctrl-Z ending the file. These files are small, so each is read whole when
// it is opened, up to a limit of its kind (a larger one is refused with
// EFBIG, and never held whole); the section files, which can be large, are
// streamed by the section reader (app/section_index.h) with the same line
// rules. Bytes pass through unchanged (CP437).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/file_ops.h"
#include "support/result.h"

namespace tarnell {

// The limits: a drop file or QUILLAN.CFG is a few hundred bytes, a display
// screen some kilobytes.
constexpr size_t kDropFileLimit = 64 * 1024;
constexpr size_t kScreenLimit = 1024 * 1024;
constexpr size_t kNoLimit = SIZE_MAX - 1;

class TextFile {
 public:
  // Opens and reads the file, or the errno it failed with (EFBIG for one
  // larger than limit bytes). Only a regular file is read (a FIFO or a
  // device is refused with EACCES, and the open never waits for one), as
  // OpenForReading does.
  static Result<TextFile, int> Open(const std::string& path, FileOps& ops = RealFileOps(),
                                    size_t limit = kNoLimit);
  // Reads an open file (which it does not own) from where it stands to its
  // end, or the errno it failed with.
  static Result<TextFile, int> Read(int fd, FileOps& ops = RealFileOps());
  explicit TextFile(std::string content);

  bool Eof() const { return pos_ >= data_.size(); }
  // The next line, at most max bytes of it; the rest of the line is skipped.
  // At the end of the file an empty line.
  std::string ReadLine(size_t max = 255);
  // Reads a number's text as a numeric read from a text file does: blanks,
  // tabs and line ends are skipped, then the run up to the next blank, tab or
  // line end is taken, and the rest of that line skipped. Null at the end of
  // the file.
  std::optional<std::string> ReadNumberToken();
  // The line (1-based) of the last number token read, for messages (0
  // before any); counted only when asked, since only an error asks.
  int TokenLine() const;
  // The first character of the line (the rest skipped): CR for an empty
  // line, 26 at the end of the file.
  char ReadLineChar();

 private:
  void SkipRestOfLine();
  std::string data_;
  size_t pos_ = 0;
  size_t tokenStart_ = std::string::npos;  // offset of the last number token
};

// The last words for a malformed number: the file, the line and the text.
std::string BadNumberText(const std::string& path, const TextFile& file, std::string_view token);

}  // namespace tarnell
