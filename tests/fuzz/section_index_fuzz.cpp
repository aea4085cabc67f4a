// Fuzzes the article index and the cutting out of articles with arbitrary
// section files: nothing may crash, hang or break the index's promises, and
// a small read buffer (a size from the first byte, so that lines, headings
// and line ends straddle its edges) must give what the full one gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/section_index.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

// The section as a file in memory: no system calls, so that the one-byte
// buffers stay cheap.
class MemoryFile final : public tarnell::FileOps {
 public:
  explicit MemoryFile(std::string_view bytes) : bytes_(bytes) {}
  ssize_t Read(int, void* buf, size_t n) override {
    n = std::min(n, bytes_.size() - std::min(pos_, bytes_.size()));
    std::memcpy(buf, bytes_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  off_t Seek(int, off_t offset, int) override {
    pos_ = static_cast<size_t>(offset);
    return offset;
  }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

struct Result {
  std::vector<quillan::Heading> headings;
  std::vector<std::vector<std::string>> articles;  // 0 .. size + 1
};

Result Read(std::string_view bytes, size_t buffer) {
  Result r;
  MemoryFile file(bytes);
  quillan::SectionReader reader(file, 0, buffer);
  r.headings = quillan::IndexHeadings(reader);
  for (size_t j = 0; j <= r.headings.size() + 1; ++j) {
    std::vector<std::string> lines;
    quillan::ExtractArticle(reader, r.headings, j,
                            [&](std::string_view l) { lines.emplace_back(l); });
    r.articles.push_back(std::move(lines));
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t small = data[0] % 16 + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  Result full = Read(bytes, quillan::SectionReader::kBufferSize);
  Require(full.headings.size() <= quillan::kMaxHeadings);
  for (const auto& h : full.headings) {
    Require(quillan::IsHeadingForm(h.text) && h.text.size() <= quillan::kSectionLineMax);
    Require(h.searchFrom >= 0 && h.searchFrom <= h.offset && h.offset < int64_t(size));
  }
  for (size_t j = 0; j < full.articles.size(); ++j) {
    const auto& lines = full.articles[j];
    if (j == 0 || j > full.headings.size()) {
      Require(lines.empty());
      continue;
    }
    // Every indexed heading stands in the file, so its article is found.
    Require(!lines.empty());
    Require(lines[0].rfind(std::string(quillan::kArticleIndent) + "@0B@", 0) == 0);
    for (const auto& l : lines) Require(l.find_first_of("\r\n") == std::string::npos);
  }

  Result cut = Read(bytes, small);
  Require(cut.articles == full.articles);
  Require(cut.headings.size() == full.headings.size());
  for (size_t j = 0; j < cut.headings.size(); ++j)
    Require(cut.headings[j].text == full.headings[j].text &&
            cut.headings[j].offset == full.headings[j].offset &&
            cut.headings[j].searchFrom == full.headings[j].searchFrom);
  return 0;
}
