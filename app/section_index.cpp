#include "app/section_index.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace quillan {
namespace {

constexpr std::string_view kArmingLine = "   ";
// With the seven-blank indent, 33 - L/2 blanks put the middle of a heading of
// L characters on column 40.
constexpr int kCentreColumn = 33;
constexpr char kCtrlZ = 26;
// Buckets of the earliest offset of lines in heading form, by a hash of the
// text. A heading looks up its bucket to learn where a line of its text may
// stand before it; a shared bucket only makes that search start earlier.
constexpr size_t kFirstSeenBuckets = 1 << 16;

bool IsLineEnd(char c) {
  return c == '\r' || c == '\n';
}

// The earliest offset noted per bucket. Only a bitmap of the buckets in use
// is cleared at the start, not the offsets: most files touch few buckets.
class FirstSeen {
 public:
  // The earliest offset of a line that may equal `text`, or -1; then notes
  // `at` for it when it is the first.
  int64_t Take(std::string_view text, int64_t at) {
    size_t b = Bucket(text);
    uint64_t bit = uint64_t{1} << (b % 64);
    if (used_[b / 64] & bit) return offsets_[b];
    used_[b / 64] |= bit;
    offsets_[b] = at;
    return -1;
  }

 private:
  static size_t Bucket(std::string_view text) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (char c : text) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    return static_cast<size_t>(h % kFirstSeenBuckets);
  }
  std::vector<uint64_t> used_ = std::vector<uint64_t>(kFirstSeenBuckets / 64);
  std::unique_ptr<int64_t[]> offsets_{new int64_t[kFirstSeenBuckets]};
};

// The recognition of headings, one line at a time: a line of exactly three
// blanks arms it; while armed, a line in heading form is a heading and any
// other non-empty line disarms; an empty line changes nothing.
class HeadingRule {
 public:
  // Whether the line is a heading.
  bool Take(std::string_view line) {
    bool heading = false;
    if (armed_ && !line.empty()) {
      heading = IsHeadingForm(line);
      armed_ = heading;
    }
    if (line == kArmingLine) armed_ = true;
    return heading;
  }

 private:
  bool armed_ = false;
};

}  // namespace

SectionReader::SectionReader(tarnell::FileOps& ops, int fd, size_t bufferSize)
    : ops_(ops), fd_(fd), buf_(std::max<size_t>(bufferSize, 1)) {}

bool SectionReader::Fill() {
  if (pos_ < end_) return true;
  if (ended_) return false;
  base_ += static_cast<int64_t>(end_);
  pos_ = end_ = 0;
  for (;;) {
    ssize_t n = ops_.Read(fd_, buf_.data(), buf_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) error_ = errno;
      ended_ = true;
      return false;
    }
    end_ = static_cast<size_t>(n);
    break;
  }
  // Ctrl-Z ends a text file: nothing after it is read.
  if (const void* z = std::memchr(buf_.data(), kCtrlZ, end_)) {
    end_ = static_cast<size_t>(static_cast<const char*>(z) - buf_.data());
    ended_ = true;
  }
  return end_ > 0;
}

bool SectionReader::Eof() {
  return !Fill();
}

bool SectionReader::Seek(int64_t offset) {
  pos_ = end_ = 0;
  ended_ = false;
  long_.clear();
  if (ops_.Seek(fd_, offset, SEEK_SET) != offset) {
    error_ = errno;
    ended_ = true;
    return false;
  }
  base_ = offset;
  return true;
}

std::string_view SectionReader::ReadLine(int64_t* offset) {
  Fill();
  if (offset) *offset = base_ + static_cast<int64_t>(pos_);
  const char* data = buf_.data();
  size_t i = pos_;
  while (i < end_ && !IsLineEnd(data[i])) ++i;
  std::string_view line(data + pos_, std::min(i - pos_, kSectionLineMax));
  pos_ = i;
  if (i == end_ && !ended_) {
    // The line runs past the buffer: its first part is kept, the rest of
    // the line is read through and skipped.
    long_.assign(line);
    while (Fill()) {
      data = buf_.data();
      i = pos_;
      while (i < end_ && !IsLineEnd(data[i])) ++i;
      if (long_.size() < kSectionLineMax)
        long_.append(data + pos_, std::min(i - pos_, kSectionLineMax - long_.size()));
      pos_ = i;
      if (i < end_) break;
    }
    line = long_;
  }
  SkipLineEnd(line);
  return line;
}

// One CR, then one LF, as a line end; either may stand at the start of the
// next buffer. A line still in the buffer is copied out before a refill.
void SectionReader::SkipLineEnd(std::string_view& line) {
  auto next = [&](char c) {
    if (pos_ == end_) {
      if (line.data() != long_.data()) {
        long_.assign(line);
        line = long_;
      }
      if (!Fill()) return false;
    }
    if (buf_[pos_] != c) return false;
    ++pos_;
    return true;
  };
  if (pos_ == end_ && ended_) return;
  next('\r');
  next('\n');
}

bool IsHeadingForm(std::string_view line) {
  return !line.empty() && line.back() == ':' && line.find(':') == line.size() - 1;
}

std::vector<Heading> IndexHeadings(SectionReader& file) {
  std::vector<Heading> headings;
  FirstSeen firstSeen;
  HeadingRule rule;
  while (!file.Eof()) {
    int64_t at = 0;
    std::string_view line = file.ReadLine(&at);
    if (!IsHeadingForm(line)) {
      rule.Take(line);
      continue;
    }
    int64_t seen = firstSeen.Take(line, at);
    if (rule.Take(line) && headings.size() < kMaxHeadings)
      headings.push_back({std::string(line), at, seen >= 0 ? seen : at});
  }
  return headings;
}

std::vector<IndexedHeading> IndexHeadingLines(tarnell::TextFile& file) {
  std::vector<IndexedHeading> headings;
  HeadingRule rule;
  for (size_t number = 1; !file.Eof(); ++number) {
    std::string line = file.ReadLine(kSectionLineMax);
    if (rule.Take(line)) headings.push_back({line, number});
  }
  return headings;
}

std::vector<IndexedHeading> IndexHeadingLines(SectionReader& file, size_t keep, size_t& count) {
  std::vector<IndexedHeading> headings;
  HeadingRule rule;
  count = 0;
  for (size_t number = 1; !file.Eof(); ++number) {
    std::string_view line = file.ReadLine();
    if (!rule.Take(line)) continue;
    if (++count <= keep) headings.push_back({std::string(line), number});
  }
  return headings;
}

std::string CentredHeading(std::string_view heading) {
  std::string_view text = heading.substr(0, heading.empty() ? 0 : heading.size() - 1);
  int blanks = kCentreColumn - static_cast<int>(text.size() / 2);
  // The line is kept whole however long the heading is: cut to a screen
  // width it would lose the closing codes and show them as text.
  return "@0B@" + std::string(static_cast<size_t>(blanks > 0 ? blanks : 0), ' ') +
         std::string(text) + "@0E@@N";
}

bool ExtractArticle(SectionReader& file, const std::vector<Heading>& headings, size_t number,
                    const std::function<void(std::string_view)>& line) {
  if (number < 1 || number > headings.size()) return false;
  const Heading& heading = headings[number - 1];
  if (!file.Seek(heading.searchFrom)) return false;
  bool found = false;
  while (!found && !file.Eof()) found = file.ReadLine() == heading.text;
  if (!found) return false;
  std::string out = std::string(kArticleIndent) + CentredHeading(heading.text);
  line(out);
  const std::string* next = number < headings.size() ? &headings[number].text : nullptr;
  while (!file.Eof()) {
    std::string_view text = file.ReadLine();
    if (next && text == *next) break;
    out.assign(kArticleIndent);
    out.append(text);
    line(out);
  }
  return true;
}

}  // namespace quillan
