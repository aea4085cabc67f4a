// Fuzzes the feed reader and the article writer with arbitrary documents,
// fed in slices of a size taken from the first byte: nothing may crash,
// hang or leak, and whatever items come out must make a section file the
// door reads as meant: one heading per item, no line past its width, no
// control byte, and no "@" that the door would read as an @-code or a
// macro.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/section_index.h"
#include "door/text_file.h"
#include "fetch/article_writer.h"
#include "fetch/feed_parser.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

bool Upper(char c) {
  return c >= 'A' && c <= 'Z';
}

void CheckSection(const std::string& bytes, size_t items, size_t width) {
  tarnell::TextFile index(bytes);
  Require(quillan::IndexHeadingLines(index).size() == items);
  size_t start = 0;
  bool afterBlanks = false;
  while (start < bytes.size()) {
    size_t end = bytes.find("\r\n", start);
    Require(end != std::string::npos);  // CR LF after every line
    std::string_view line(bytes.data() + start, end - start);
    start = end + 2;
    Require(line.size() <= (afterBlanks ? quillan::kHeadingMax : width));
    // Only a heading ends in a colon, and a heading follows the three blanks.
    Require(afterBlanks == (!line.empty() && line.back() == ':'));
    afterBlanks = line == "   ";
    for (size_t i = 0; i < line.size(); ++i) {
      auto c = static_cast<unsigned char>(line[i]);
      Require(c >= 0x20 && c != 0x7F && c != 0xFF);
      if (c != '@' || i + 1 >= line.size()) continue;
      char next = line[i + 1];
      Require(!(next >= '0' && next <= '9') &&
              std::string_view("NSCDBFV").find(next) == std::string_view::npos);
      size_t k = i + 1;
      while (k < line.size() && Upper(line[k])) ++k;
      Require(k == i + 1 || k >= line.size() || line[k] != '@');
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t slice = data[0] % 64 + 1;
  std::string_view doc(reinterpret_cast<const char*>(data) + 1, size - 1);
  constexpr size_t kKeep = 20;
  quillan::FeedParser parser(kKeep);
  for (size_t at = 0; at < doc.size(); at += slice)
    if (!parser.Push(doc.substr(at, slice))) break;
  quillan::ParsedFeed feed = parser.Finish();
  Require(feed.items.size() <= kKeep);
  if (!feed.error.empty()) {
    Require(feed.items.empty());
    return 0;
  }
  for (const quillan::FeedItem& item : feed.items) {
    Require(item.text.size() <= quillan::FeedParser::kTextMax + 4);
    Require(item.title.find('\n') == std::string::npos);
  }
  CheckSection(quillan::WriteSection(feed.items, quillan::kArticleWidth), feed.items.size(),
               quillan::kArticleWidth);
  CheckSection(quillan::WriteSection(feed.items, quillan::kPageWidth), feed.items.size(),
               quillan::kPageWidth);
  return 0;
}
