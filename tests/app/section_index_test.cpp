// The article index of a section file and the cutting out of one article,
// on small section files that each show one rule. Every file is read through
// buffers of several sizes, down to one byte, so that lines, headings and
// line ends that straddle a buffer's edge are read as any other.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/section_index.h"

namespace quillan {
namespace {

using Lines = std::vector<std::string>;

const size_t kBufferSizes[] = {1, 2, 3, 5, 7, 64, SectionReader::kBufferSize};

// The bytes as a file (in memory) the reader streams from.
class SectionFile {
 public:
  explicit SectionFile(const std::string& bytes) : fd_(memfd_create("section", MFD_CLOEXEC)) {
    EXPECT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    lseek(fd_, 0, SEEK_SET);
  }
  ~SectionFile() { close(fd_); }
  SectionFile(const SectionFile&) = delete;
  SectionFile& operator=(const SectionFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::vector<Heading> IndexOf(const std::string& bytes, size_t buffer) {
  SectionFile f(bytes);
  SectionReader r(tarnell::RealFileOps(), f.fd(), buffer);
  return IndexHeadings(r);
}

Lines Texts(const std::vector<Heading>& headings) {
  Lines out;
  for (const Heading& h : headings) out.push_back(h.text);
  return out;
}

// The index's texts, the same through every buffer size.
Lines Index(const std::string& bytes) {
  Lines first = Texts(IndexOf(bytes, SectionReader::kBufferSize));
  for (size_t b : kBufferSizes) EXPECT_EQ(Texts(IndexOf(bytes, b)), first) << "buffer " << b;
  return first;
}

Lines ExtractWith(const std::string& bytes, const std::vector<Heading>& headings, size_t number,
                  size_t buffer) {
  SectionFile f(bytes);
  SectionReader r(tarnell::RealFileOps(), f.fd(), buffer);
  Lines lines;
  ExtractArticle(r, headings, number, [&](std::string_view l) { lines.emplace_back(l); });
  return lines;
}

// Article `number`, the same through every buffer size.
Lines Extract(const std::string& bytes, size_t number) {
  std::vector<Heading> headings = IndexOf(bytes, SectionReader::kBufferSize);
  Lines first = ExtractWith(bytes, headings, number, SectionReader::kBufferSize);
  for (size_t b : kBufferSizes)
    EXPECT_EQ(ExtractWith(bytes, IndexOf(bytes, b), number, b), first) << "buffer " << b;
  return first;
}

std::string Crlf(const Lines& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

TEST(IndexHeadings, RulesTable) {
  const std::string longHeading = std::string(75, 'L') + ":";
  struct Case {
    const char* rule;
    std::string bytes;
    Lines headings;
  };
  const Case cases[] = {
      {"two articles",
       Crlf({"   ", "SPORTS BRIEFS:", "text", "   ", "COLLEGE HOOPS:", "more"}),
       {"SPORTS BRIEFS:", "COLLEGE HOOPS:"}},
      {"two colon lines in a row are two headings",
       Crlf({"   ", "ONE:", "TWO:", "text", "x:"}),
       {"ONE:", "TWO:"}},
      {"a colon line not after three blanks is text", Crlf({"text", "NOT A HEADING:"}), {}},
      {"a second colon disarms", Crlf({"   ", "TIME: 9:30:", "LATE:"}), {}},
      {"text disarms", Crlf({"   ", "text", "LATE:"}), {}},
      {"an empty line changes nothing",
       Crlf({"   ", "", "HEAD:", "", "NEXT:", "x", "", "NO:"}),
       {"HEAD:", "NEXT:"}},
      {"only exactly three blanks arm", Crlf({"  ", "A:", "    ", "B:", "\t", "C:"}), {}},
      {"three blanks again re-arm", Crlf({"   ", "text", "   ", "LATE:"}), {"LATE:"}},
      {"a lone colon is a heading", Crlf({"   ", ":"}), {":"}},
      {"LF-only lines", "   \nHEAD:\ntext\n", {"HEAD:"}},
      {"CR-only lines", "   \rHEAD:\rtext\r", {"HEAD:"}},
      {"no final line end", "   \r\nLAST:", {"LAST:"}},
      {"Ctrl-Z ends the file", "   \r\nHEAD:\r\n\x1a   \r\nGONE:\r\n", {"HEAD:"}},
      {"a heading up to 80 characters is kept whole", Crlf({"   ", longHeading}), {longHeading}},
      {"a line cut at 80 must end in the colon there",
       Crlf({"   ", std::string(79, 'W') + "X:"}),
       {}},
      {"an @ is kept", Crlf({"   ", "A@0C@B:"}), {"A@0C@B:"}},
      {"binary bytes",
       std::string("   \r\n\x01\x00\xff\x1b[2J:\r\n", 15),
       {std::string("\x01\x00\xff\x1b[2J:", 8)}},
  };
  for (const auto& c : cases) EXPECT_EQ(Index(c.bytes), c.headings) << c.rule;
}

TEST(IndexHeadings, HoldsUpTo99Headings) {
  Lines lines;
  for (int i = 1; i <= 120; ++i) {
    lines.push_back("   ");
    lines.push_back("HEADING " + std::to_string(i) + ":");
    lines.push_back("text");
  }
  Lines h = Index(Crlf(lines));
  ASSERT_EQ(h.size(), 99u);
  EXPECT_EQ(h[20], "HEADING 21:");
  EXPECT_EQ(h[98], "HEADING 99:");
  // The last indexed article runs on over the headings the index has no room for.
  Lines last = Extract(Crlf(lines), 99);
  EXPECT_EQ(last.back(), "       text");
  EXPECT_EQ(last.size(), 2u + 3u * 21u);
}

TEST(IndexHeadings, LongLinesAndJunkDoNotHang) {
  std::string bytes = "   \r\n" + std::string(100000, 'x') + "\r\n   \r\nHEAD:\r\n";
  bytes += std::string(5000, '\0') + "\n\r\n\r";
  EXPECT_EQ(Index(bytes), Lines{"HEAD:"});
}

TEST(CentredHeading, CentresOnEightyColumnsWithTheIndent) {
  struct Case {
    size_t length;  // without the colon
    size_t blanks;
  };
  for (const Case& c :
       {Case{30, 18}, Case{31, 18}, Case{1, 33}, Case{65, 1}, Case{66, 0}, Case{79, 0}}) {
    std::string text(c.length, 'H');
    EXPECT_EQ(CentredHeading(text + ":"), "@0B@" + std::string(c.blanks, ' ') + text + "@0E@@N")
        << c.length;
  }
  // A 30-character heading thus starts in column 7 + 18 + 1 = 26.
}

TEST(ExtractArticle, FromItsHeadingToTheLineBeforeTheNext) {
  const std::string file = Crlf({"Front matter", "   ", "FIRST STORY:", "one", "", "two", "   ",
                                 "SECOND STORY:", "three", "   ", "THIRD STORY:", "four", "last"});
  EXPECT_EQ(Extract(file, 1), (Lines{"       @0B@" + std::string(28, ' ') + "FIRST STORY@0E@@N",
                                     "       one", "       ", "       two", "          "}));
  EXPECT_EQ(Extract(file, 2).size(), 3u);
  // The last article runs to the file's last line.
  Lines third = Extract(file, 3);
  ASSERT_EQ(third.size(), 3u);
  EXPECT_EQ(third[2], "       last");
  EXPECT_TRUE(Extract(file, 0).empty());
  EXPECT_TRUE(Extract(file, 4).empty());
}

TEST(ExtractArticle, LastArticleWithoutFinalLineEnd) {
  Lines a = Extract("   \r\nONLY:\r\nfirst\r\nend without CR LF", 1);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[2], "       end without CR LF");
  // A heading that is the very last line makes an article of itself.
  EXPECT_EQ(Extract("   \r\nTAIL:", 1).size(), 1u);
}

TEST(ExtractArticle, TheSearchTakesTheFirstEqualLine) {
  // The heading's text also stands earlier as an ordinary line.
  const std::string file = Crlf({"SAME:", "early", "   ", "SAME:", "late"});
  Lines a = Extract(file, 1);
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[1], "       early");
}

TEST(ExtractArticle, AHeadingNotFoundAgainGivesNothing) {
  // The file changed after it was indexed.
  SectionFile changed(Crlf({"   ", "OTHER:", "text"}));
  SectionReader r(tarnell::RealFileOps(), changed.fd());
  bool called = false;
  EXPECT_FALSE(ExtractArticle(r, {{"GONE:", 5, 0}}, 1, [&](std::string_view) { called = true; }));
  EXPECT_FALSE(called);
}

TEST(SectionReader, OffsetsAndLineEndsAcrossTheBuffersEdge) {
  // CR and LF of one line end in different buffers, a heading split in two,
  // a line longer than the buffer: each line starts where the index says.
  const std::string bytes = "   \r\nHEADING ONE:\r\n" + std::string(200, 'x') + "\r\rTWO:\n";
  for (size_t b : kBufferSizes) {
    SectionFile f(bytes);
    SectionReader r(tarnell::RealFileOps(), f.fd(), b);
    std::vector<std::pair<int64_t, std::string>> lines;
    while (!r.Eof()) {
      int64_t at = -1;
      std::string line(r.ReadLine(&at));
      lines.emplace_back(at, line);
    }
    const std::vector<std::pair<int64_t, std::string>> want = {
        {0, "   "}, {5, "HEADING ONE:"}, {19, std::string(80, 'x')}, {220, ""}, {221, "TWO:"}};
    EXPECT_EQ(lines, want) << "buffer " << b;
    // Back to a line found before: it reads the same again.
    ASSERT_TRUE(r.Seek(5));
    EXPECT_EQ(r.ReadLine(), "HEADING ONE:");
  }
  std::vector<Heading> h = IndexOf(bytes, 3);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].offset, 5);
  EXPECT_EQ(h[0].searchFrom, 5);
}

TEST(SectionReader, AFailedReadEndsTheLinesWithItsError) {
  struct FailingOps final : tarnell::FileOps {
    int reads = 0;
    ssize_t Read(int fd, void* buf, size_t n) override {
      if (++reads == 2) {
        errno = EIO;
        return -1;
      }
      return tarnell::FileOps::Read(fd, buf, n);
    }
  } ops;
  SectionFile f(Crlf({"   ", "ONE:", "text", "   ", "TWO:"}));
  SectionReader r(ops, f.fd(), 8);
  EXPECT_EQ(Texts(IndexHeadings(r)), Lines{});  // "ONE:" would have been in the second read
  EXPECT_EQ(r.error(), EIO);
}

TEST(ExtractArticle, LongHeadingIsFoundAgainAndShownWhole) {
  const std::string heading = std::string(75, 'L') + ":";
  Lines a = Extract(Crlf({"   ", heading, "body", "   ", "NEXT:"}), 1);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0], "       @0B@" + std::string(75, 'L') + "@0E@@N");
  EXPECT_EQ(a[1], "       body");
}

}  // namespace
}  // namespace quillan
