// Fuzzes the article index and the cutting out of articles with arbitrary
// section files: nothing may crash, hang or break the index's promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/section_index.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  tarnell::TextFile index(bytes);
  const auto headings = quillan::IndexHeadings(index);
  Require(headings.size() <= quillan::kMaxHeadings);
  for (const auto& h : headings) Require(quillan::IsHeadingForm(h) && h.size() <= 80);
  for (size_t j = 0; j <= headings.size() + 1; ++j) {
    tarnell::TextFile file(bytes);
    const auto lines = quillan::ExtractArticle(file, headings, j);
    if (j == 0 || j > headings.size()) {
      Require(lines.empty());
      continue;
    }
    // Every indexed heading stands in the file, so its article is found.
    Require(!lines.empty());
    Require(lines[0].rfind(std::string(quillan::kArticleIndent) + "@0B@", 0) == 0);
    for (const auto& l : lines) Require(l.find_first_of("\r\n") == std::string::npos);
  }
  return 0;
}
