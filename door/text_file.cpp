/*
 * Holds a text file in memory and hands it out line by line from one position, pos_. The
 * constructor cuts the data at the first Ctrl-Z, so the readers need only watch for the end of
 * data_. After taking their part, ReadLine, ReadNumberToken and ReadLineChar call SkipRestOfLine,
 * which leaves pos_ at the start of the next line.
 */
#include "door/text_file.h"

#include <cerrno>
#include <cstdint>

#include "support/files.h"

namespace tarnell {
namespace {
constexpr char kCtrlZ = 26;
bool IsLineEnd(char c) {
  return c == '\r' || c == '\n';
}
}  // namespace

Result<TextFile, int> TextFile::Open(const std::string& path, FileOps& ops, size_t limit) {
  auto fd = OpenForReading(path, Links::kFollow, ops);
  if (!fd) return Failed(fd.error());
  auto data = ReadAtMost(fd->get(), limit, ops);
  if (!data) return Failed(data.error());
  if (data->size() > limit) return Failed(EFBIG);
  return TextFile(std::move(*data));
}

Result<TextFile, int> TextFile::Read(int fd, FileOps& ops) {
  // The BBS's and the sysop's files come whole, however long.
  auto data = ReadAtMost(fd, SIZE_MAX - 1, ops);
  if (!data) return Failed(data.error());
  return TextFile(std::move(*data));
}

TextFile::TextFile(std::string content) : data_(std::move(content)) {
  // Ctrl-Z ends a text file.
  if (auto z = data_.find(kCtrlZ); z != std::string::npos) data_.resize(z);
}

void TextFile::SkipRestOfLine() {
  while (pos_ < data_.size() && !IsLineEnd(data_[pos_])) ++pos_;
  // CR before LF takes CR LF as one ending; of CR CR only the first goes, so the empty line
  // between them is kept.
  if (pos_ < data_.size() && data_[pos_] == '\r') ++pos_;
  if (pos_ < data_.size() && data_[pos_] == '\n') ++pos_;
}

std::string TextFile::ReadLine(size_t max) {
  size_t start = pos_;
  size_t end = start;
  while (end < data_.size() && !IsLineEnd(data_[end])) ++end;
  // max shortens only the copy; pos_ moves on from the line's true end.
  std::string line = data_.substr(start, std::min(end - start, max));
  pos_ = end;
  SkipRestOfLine();
  return line;
}

std::optional<std::string> TextFile::ReadNumberToken() {
  auto blank = [](char c) { return c == ' ' || c == '\t' || IsLineEnd(c); };
  while (pos_ < data_.size() && blank(data_[pos_])) ++pos_;
  if (pos_ >= data_.size()) return std::nullopt;
  size_t start = pos_;
  tokenStart_ = start;
  while (pos_ < data_.size() && !blank(data_[pos_])) ++pos_;
  std::string token = data_.substr(start, pos_ - start);
  // Only one number is read per line: of "12 34" the 34 is dropped.
  SkipRestOfLine();
  return token;
}

int TextFile::TokenLine() const {
  if (tokenStart_ == std::string::npos) return 0;
  int line = 1;
  for (size_t i = 0; i < tokenStart_ && i < data_.size(); ++i) {
    if (data_[i] == '\n' || (data_[i] == '\r' && (i + 1 >= data_.size() || data_[i + 1] != '\n')))
      ++line;
  }
  return line;
}

char TextFile::ReadLineChar() {
  if (Eof()) return kCtrlZ;
  char c = IsLineEnd(data_[pos_]) ? '\r' : data_[pos_];
  SkipRestOfLine();
  return c;
}

std::string BadNumberText(const std::string& path, const TextFile& file, std::string_view token) {
  return path + " line " + std::to_string(file.TokenLine()) + ": \"" + std::string(token) +
         "\" is not a well-formed number.";
}

}  // namespace tarnell
