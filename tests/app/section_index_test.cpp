// The article index of a section file and the cutting out of one article,
// on small section files that each show one rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/section_index.h"

namespace quillan {
namespace {

using tarnell::TextFile;
using Lines = std::vector<std::string>;

std::string Crlf(const Lines& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

Lines Index(const std::string& bytes) {
  TextFile file(bytes);
  return IndexHeadings(file);
}

Lines Extract(const std::string& bytes, size_t number) {
  TextFile index(bytes);
  Lines headings = IndexHeadings(index);
  TextFile file(bytes);
  return ExtractArticle(file, headings, number);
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
  TextFile changed(Crlf({"   ", "OTHER:", "text"}));
  EXPECT_TRUE(ExtractArticle(changed, {"GONE:"}, 1).empty());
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
