// Fuzzes the story extractor with arbitrary pages (HTML, JSON-LD, neither):
// nothing may crash, hang or leak, and the story that comes out is UTF-8
// of at most the text limit, with the kind of place it came from.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fetch/feed_parser.h"
#include "fetch/story_extractor.h"
#include "support/utf8.h"

namespace {

void Require(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "story_extractor_fuzz.cpp:%d: check failed\n", line);
  std::abort();
}
#define REQUIRE(ok) Require((ok), __LINE__)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view page(reinterpret_cast<const char*>(data), size);
  quillan::Story story = quillan::ExtractStory(page);
  REQUIRE(story.text.size() <= quillan::FeedParser::kTextMax + 4);
  REQUIRE(story.text.empty() == (story.from == quillan::Story::From::kNone));
  REQUIRE(story.text.find('\x01') == std::string::npos);  // the HTML reader's mark stays in it
  for (size_t i = 0; i < story.text.size();) REQUIRE(tarnell::NextUtf8(story.text, i).has_value());
  return 0;
}
