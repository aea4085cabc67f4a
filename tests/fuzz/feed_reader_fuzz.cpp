// Fuzzes the feed reader and the article writer with arbitrary documents,
// fed in slices of a size taken from the first byte (and the search for the
// feed a web page names, on the same bytes): nothing may crash,
// hang or leak, and whatever items come out must make a section file the
// door reads as meant: one heading per item (no text line the door would
// read as another), no line past its width, no
// control byte, and no "@" that the door would read as an @-code or a
// macro.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/section_index.h"
#include "door/text_file.h"
#include "fetch/article_writer.h"
#include "fetch/feed_discovery.h"
#include "fetch/feed_parser.h"

namespace {

// Names the check that failed, so that a kept input says what it broke.
void Require(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "feed_reader_fuzz.cpp:%d: check failed\n", line);
  std::abort();
}
#define REQUIRE(ok) Require((ok), __LINE__)

bool Upper(char c) {
  return c >= 'A' && c <= 'Z';
}

void CheckSection(const std::string& bytes, size_t items, size_t width) {
  tarnell::TextFile index(bytes);
  REQUIRE(quillan::IndexHeadingLines(index).size() == items);
  size_t start = 0;
  bool afterBlanks = false;
  while (start < bytes.size()) {
    size_t end = bytes.find("\r\n", start);
    REQUIRE(end != std::string::npos);  // CR LF after every line
    std::string_view line(bytes.data() + start, end - start);
    start = end + 2;
    REQUIRE(line.size() <= (afterBlanks ? quillan::kHeadingMax : width));
    // A heading follows the three blanks (and no more headings than items
    // are read, so no text line reads as one).
    REQUIRE(!afterBlanks || quillan::IsHeadingForm(line));
    afterBlanks = line == "   ";
    for (size_t i = 0; i < line.size(); ++i) {
      auto c = static_cast<unsigned char>(line[i]);
      REQUIRE(c >= 0x20 && c != 0x7F && c != 0xFF);
      if (c != '@' || i + 1 >= line.size()) continue;
      char next = line[i + 1];
      REQUIRE(!(next >= '0' && next <= '9') &&
              std::string_view("NSCDBFV").find(next) == std::string_view::npos);
      size_t k = i + 1;
      while (k < line.size() && Upper(line[k])) ++k;
      REQUIRE(k == i + 1 || k >= line.size() || line[k] != '@');
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t slice = data[0] % 64 + 1;
  std::string_view doc(reinterpret_cast<const char*>(data) + 1, size - 1);
  constexpr size_t kKeep = 20;
  // An address, so that relative links are made whole as on the web.
  quillan::FeedParser parser(kKeep, "https://fuzz.example/feeds/a.xml");
  for (size_t at = 0; at < doc.size(); at += slice)
    if (!parser.Push(doc.substr(at, slice))) break;
  quillan::ParsedFeed feed = parser.Finish();
  if (quillan::LooksLikeWebPage(doc)) {
    std::string named = quillan::FeedNamedByPage(doc, "https://fuzz.example/");
    REQUIRE(named.empty() || named.rfind("http", 0) == 0);
  }
  REQUIRE(feed.items.size() <= kKeep);
  if (!feed.error.empty()) {
    REQUIRE(feed.items.empty());
    return 0;
  }
  for (const quillan::FeedItem& item : feed.items) {
    REQUIRE(item.text.size() <= quillan::FeedParser::kTextMax + 4);
    REQUIRE(item.title.find('\n') == std::string::npos);
    // The text is kept in the state file as it is: no mark of the HTML
    // reader's own is left in it.
    REQUIRE(item.text.find('\x01') == std::string::npos);
  }
  CheckSection(quillan::WriteSection(feed.items, quillan::kArticleWidth), feed.items.size(),
               quillan::kArticleWidth);
  CheckSection(quillan::WriteSection(feed.items, quillan::kPageWidth), feed.items.size(),
               quillan::kPageWidth);
  return 0;
}
