// The article writer: headings the door lists, text it shows, and every
// "@" of a feed reaching the caller as "@" in the list, in an article and
// on the pages of sections 17 and 18, through the door's own output and
// macro code.
#include "fetch/article_writer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/section_index.h"
#include "door/display.h"
#include "door/fake_platform.h"
#include "door/macros.h"
#include "door/output.h"
#include "door/text_file.h"
#include "fetch/cp437_text.h"

namespace {

using quillan::FeedItem;
using quillan::MakeHeading;
using quillan::WrapText;
using quillan::WriteSection;

struct HeadingCase {
  const char* title;
  const char* text;
  std::string heading;
};

TEST(MakeHeading, CapitalsColonsInWordsAndWhatCannotBeSpelt) {
  const HeadingCase cases[] = {
      {"Update: rain: more to come", "", "UPDATE - RAIN - MORE TO COME:"},
      {"Live: Election results: Who won", "", "LIVE - ELECTION RESULTS - WHO WON:"},
      {"Ministry says \"no comment\" @ 10:00", "", "MINISTRY SAYS \"NO COMMENT\" @ 10.00:"},
      {"Score 2:1 at 90:00+3", "", "SCORE 2.1 AT 90.00+3:"},
      {"Watch: ", "", "WATCH:"},
      {"re:Invent :: day 2 - keynote", "", "RE - INVENT - DAY 2 - KEYNOTE:"},
      {"  spaced \n  out  ", "", "SPACED OUT:"},
      {"Caf\u00e9 \u00e0 la \u201ccarte\u201d", "", "CAF\x90 A LA \"CARTE\":"},
      // Scripts without a spelling leave no dash or blank behind.
      {"\u6771\u4eac\u3067\u65b0\u5e74 \u2014 Tokyo crowds greet the Emperor \U0001F38C", "",
       "TOKYO CROWDS GREET THE EMPEROR:"},
      {"\U0001F525 BREAKING: Quake hits Taiwan \U0001F525", "", "BREAKING - QUAKE HITS TAIWAN:"},
      {"\u041c\u043e\u0441\u043a\u0432\u0430: \u043c\u044d\u0440 \u2014 Moscow mayor", "",
       "MOSCOW MAYOR:"},
      // A title that keeps nothing takes the text's first words.
      {"\u6771\u4eac\u3067", "Some words of the text stand in for a title",
       "SOME WORDS OF THE TEXT STAND IN FOR:"},
      {"", "Some words of the text stand in for a title that is missing here",
       "SOME WORDS OF THE TEXT STAND IN FOR:"},
      {"\u65e5\u672c\u8a9e", "English text follows the title here.",
       "ENGLISH TEXT FOLLOWS THE TITLE HERE:"},
      // A headline ends without a full stop; an ellipsis or an abbreviation keeps its own.
      {"Tens of thousands gathered at the palace.", "",
       "TENS OF THOUSANDS GATHERED AT THE PALACE:"},
      {"Talks with the U.S.", "", "TALKS WITH THE U.S.:"},
      {"Wait for it...", "", "WAIT FOR IT...:"},
      // A cut leaves no bracket open.
      {"Gut microbiome diversity and sleep quality in older adults. (arXiv:2701.00456v1 "
       "[q-bio.PE])",
       "", "GUT MICROBIOME DIVERSITY AND SLEEP QUALITY IN OLDER ADULTS...:"},
      {"", "", "UNTITLED:"},
      {":::", "", "UNTITLED:"},
      {"\U0001F600", "", "UNTITLED:"},
      {"Follow @NASA, @user and joe@Example.com at @5pm", "",
       "FOLLOW @nasa, @USER AND JOE@EXAMPLE.COM AT @ 5PM:"},
      {"@USER@ and @PAUSE@ are no macros here", "", "@user@ AND @pause@ ARE NO MACROS HERE:"},
  };
  for (const HeadingCase& c : cases) {
    std::string h = MakeHeading(c.title, c.text);
    EXPECT_EQ(h, c.heading) << c.title;
    EXPECT_TRUE(quillan::IsHeadingForm(h)) << h;
  }
}

TEST(MakeHeading, WholeUpTo70ElseCutAtAWordWithAnEllipsis) {
  // Titles of 59 to 75 characters of words of five letters and a blank.
  for (size_t length = 59; length <= 75; ++length) {
    std::string title;
    for (size_t i = 0; title.size() < length; ++i) title += i % 6 == 5 ? ' ' : 'a' + i % 6;
    if (title.back() == ' ') title.back() = 'z';
    std::string upper = quillan::UpperCp437(title);
    std::string h = MakeHeading(title, "");
    if (length <= quillan::kListedHeadingMax) {
      EXPECT_EQ(h, upper + ":") << length;
      continue;
    }
    ASSERT_LE(h.size(), quillan::kHeadingMax) << length;
    ASSERT_EQ(h.substr(h.size() - 4), "...:") << h;
    std::string kept = h.substr(0, h.size() - 4);
    EXPECT_EQ(upper.compare(0, kept.size(), kept), 0) << h;
    EXPECT_EQ(upper[kept.size()], ' ') << h;  // cut at a word
    EXPECT_GE(kept.size(), 60u) << h;
  }
  // "STORM ... WITHOUT POWER" (the 60-character cut lost its last word).
  EXPECT_EQ(MakeHeading("Storm batters northern Europe, leaving thousands without power", ""),
            "STORM BATTERS NORTHERN EUROPE, LEAVING THOUSANDS WITHOUT POWER:");
  EXPECT_EQ(MakeHeading("The annual general meeting of the Riverside Amateur Radio and Computer "
                        "Hobbyists Association",
                        ""),
            "THE ANNUAL GENERAL MEETING OF THE RIVERSIDE AMATEUR RADIO AND...:");
  // A comma before the cut goes; one long word is cut where it must.
  EXPECT_EQ(MakeHeading(std::string(63, 'w') + ", and more words after it", ""),
            std::string(63, 'W') + "...:");
  EXPECT_EQ(MakeHeading(std::string(200, 'x'), ""), std::string(67, 'X') + "...:");
  EXPECT_EQ(quillan::NumberedHeading(MakeHeading(std::string(200, 'x'), ""), 2),
            std::string(63, 'X') + "... (2):");
  EXPECT_EQ(quillan::NumberedHeading("SHORT:", 12), "SHORT (12):");
}

TEST(WrapText, WidthParagraphsAndLists) {
  std::string para;
  for (int i = 0; i < 40; ++i) para += "word" + std::to_string(i) + (i % 7 == 6 ? ": " : " ");
  std::string text = para + "\n\n- an item long enough to wrap onto a second line of its own, " +
                     "which is then indented\n- short\n\nThe list follows:";
  for (size_t width : {quillan::kArticleWidth, quillan::kPageWidth, size_t{20}}) {
    std::vector<std::string> lines = WrapText(text, width);
    for (const std::string& l : lines) {
      EXPECT_LE(l.size(), width) << l;
      EXPECT_TRUE(l.empty() || (l.front() != ' ' && l.back() != ' ') || l.rfind("  ", 0) == 0) << l;
    }
    // Nothing is lost.
    std::string joined;
    for (const std::string& l : lines) joined += l + " ";
    for (int i = 0; i < 40; ++i)
      EXPECT_NE(joined.find("word" + std::to_string(i)), std::string::npos) << i;
  }
  std::vector<std::string> lines = WrapText(text, 72);
  EXPECT_EQ(lines.back(), "The list follows:");  // no heading there: it stays
  auto item = std::find(lines.begin(), lines.end(), "- short");
  ASSERT_NE(item, lines.end());
  EXPECT_EQ((item - 1)->substr(0, 2), "  ");  // the long item's second line
  EXPECT_EQ((item - 2)->substr(0, 2), "- ");
  EXPECT_EQ(*(item - 3), "");  // paragraph, empty line, list
  EXPECT_EQ(
      WrapText(std::string(100, 'y'), 40),
      (std::vector<std::string>{std::string(40, 'y'), std::string(40, 'y'), std::string(20, 'y')}));
  EXPECT_EQ(WrapText("", 72), std::vector<std::string>{});
}

TEST(WrapText, OnlyTheFirstLineIsKeptFromReadingAsAHeading) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* text;
    size_t width;
    Lines lines;
  };
  const Case cases[] = {
      {"Ends in a colon:", 72, {"Ends in a colon."}},
      {"Results by region: north:", 72, {"Results by region: north:"}},  // two colons
      {"The rules usually cover: lots", 25, {"The rules usually", "cover: lots"}},
      {"alone: x", 6, {"alone.", "x"}},
      {"First.\n\nThe rules cover:\n- one", 72, {"First.", "", "The rules cover:", "- one"}},
      {" def f(x):\n     return x", 72, {"def f(x).", "    return x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(WrapText(c.text, c.width), c.lines) << c.text;
}

TEST(WrapText, PreLinesStandAndDashesNeverStartALine) {
  using Lines = std::vector<std::string>;
  std::string longCode = " " + std::string(80, 'c');
  EXPECT_EQ(WrapText("Code.\n\n" + longCode + "\n   indented: and:\n \n - not an item", 20),
            (Lines{"Code.", "", std::string(20, 'c'), "  indented: and:", "", "- not an item"}));
  // "a word - another": the dash goes with the word before it.
  for (size_t width = 8; width <= 30; ++width) {
    Lines lines = WrapText("The law - and the money - decide it - mostly - today", width);
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_NE(lines[i].substr(0, 2), "- ") << width;
  }
  EXPECT_EQ(WrapText("The law - and", 8), (Lines{"The", "law -", "and"}));
}

TEST(SourceLine, FeedAuthorAndDateWithinTheWidth) {
  // TZ is America/New_York for the tests.
  const int64_t d = 1717423500;
  struct Case {
    const char* feed;
    const char* author;
    std::optional<int64_t> date;
    std::string line;
  } cases[] = {
      {"Harbour Gazette", "A. Writer", d, "Harbour Gazette - A. Writer - 3 Jun 2024 10:05"},
      {"Harbour Gazette", "", d, "Harbour Gazette - 3 Jun 2024 10:05"},
      {"", "A. Writer", std::nullopt, "A. Writer"},
      {"", "", d, "3 Jun 2024 10:05"},
      {"", "", std::nullopt, ""},
      // Colons inside a name keep their meaning; one at its end would make
      // a heading of the line, so it goes.
      {"Hacker Digest: Front Page", "Desk:", std::nullopt, "Hacker Digest: Front Page - Desk"},
      {"  - Caf\u00e9 \u201cNews\u201d - ", "\u65e5\u672c", d,
       "Caf\x82 \"News\" - 3 Jun 2024 10:05"},
      {"@NASA Blog", "@5pm Desk", std::nullopt, "@nasa Blog - @ 5pm Desk"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(quillan::SourceLine(c.feed, c.author, c.date, 72), c.line) << c.feed;

  // Names too long for the line are cut at a word, the date kept whole.
  std::string name = "The Very Long Name Of A Regional Newspaper Group And Its Many Titles";
  std::string author = "Maria Gonzalez, Peter O'Neill, Jill Cowan and Paul Samuels";
  std::string line = quillan::SourceLine(name, author, d, 72);
  EXPECT_LE(line.size(), 72u) << line;
  EXPECT_EQ(line, "The Very Long Name Of A Regional... - Maria... - 3 Jun 2024 10:05");
  line = quillan::SourceLine(name + " " + name, "", std::nullopt, 72);
  EXPECT_LE(line.size(), 72u);
  EXPECT_GE(line.size(), 60u);
}

TEST(LinkLines, NeverCutAndNoLineEndsInAColon) {
  const std::string x = "https://x.example/";
  struct Case {
    const char* label;
    std::string link;
    std::vector<std::string> lines;
  } cases[] = {
      {"", x + "a", {x + "a"}},
      {"", "", {}},
      {"", x + std::string(50, 'p'), {x + std::string(22, 'p'), std::string(28, 'p')}},
      // A label stands before a link that fits beside it, else above it.
      {"Comments", x + "c", {"Comments: " + x + "c"}},
      {"Comments",
       x + std::string(30, 'c'),
       {"Comments", x + std::string(22, 'c'), std::string(8, 'c')}},
      // A colon where the line would end starts the next line instead; one
      // that ends the link is written %3A, the same URL.
      {"", x + std::string(21, 'q') + ":8/z", {x + std::string(21, 'q'), ":8/z"}},
      {"", x + "a:", {x + "a%3A"}},
      {"", std::string(45, ':'), {std::string(37, ':') + "%3A", "::::::%3A"}},
      // What a link cannot hold as it is, and an "@" the door would read.
      {"", x + "caf\u00e9 /@Al", {x + "caf%C3%A9%20/%40Al"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = quillan::LinkLines(c.label, c.link, 40);
    EXPECT_EQ(lines, c.lines) << c.link;
    for (const std::string& l : lines) {
      EXPECT_LE(l.size(), 40u) << l;
      EXPECT_NE(l.back(), ':') << l;
    }
  }
}

TEST(SourceLines, LinkCommentsAndEachEnclosureALineOfTheirOwn) {
  FeedItem item{"Ep. 212", "Text.", "https://pod.example/212", 1717423500};
  item.feed = "Money Matters";
  item.author = "Dana Whitfield";
  item.comments = "https://pod.example/212#comments";
  item.enclosures = {{"https://cdn.example/212.mp3", "audio/mpeg", "47:12"},
                     {"https://cdn.example/212.mp4", "video/mp4", ""},
                     {"https://cdn.example/212.pdf", "", ""}};
  EXPECT_EQ(
      quillan::SourceLines(item, 72),
      (std::vector<std::string>{
          "Money Matters - Dana Whitfield - 3 Jun 2024 10:05", "https://pod.example/212",
          "Comments: https://pod.example/212#comments",
          "Audio (audio/mpeg, 47:12): https://cdn.example/212.mp3",
          "Video (video/mp4): https://cdn.example/212.mp4", "File: https://cdn.example/212.pdf"}));
  // A comments link that is the item's own page says nothing new.
  item.comments = item.link;
  item.enclosures.clear();
  EXPECT_EQ(quillan::SourceLines(item, 72).size(), 2u);
}

// The section as the door reads it: the headings it lists, and each
// article as it cuts it out.
struct Read {
  std::vector<std::string> headings;
  std::vector<std::vector<std::string>> articles;
};

Read ReadBack(const std::string& bytes) {
  Read r;
  tarnell::TextFile file(bytes);
  for (const auto& h : quillan::IndexHeadingLines(file)) r.headings.push_back(h.text);
  tarnell::TextFile lines(bytes);
  std::vector<std::string> all;
  while (!lines.Eof()) all.push_back(lines.ReadLine(quillan::kSectionLineMax));
  for (size_t i = 0; i < all.size(); ++i) {
    if (std::find(r.headings.begin(), r.headings.end(), all[i]) != r.headings.end())
      r.articles.emplace_back();
    else if (!r.articles.empty())
      r.articles.back().push_back(all[i]);
  }
  return r;
}

TEST(WriteSection, TheDoorListsEveryItemOnceAndCutsItsText) {
  std::vector<FeedItem> items = {
      {"First story", "Text of the first.", "https://x.example/1", 1717423500},
      {"first story", "Same heading after capitals and colons.", "", std::nullopt},
      {"first story", "And a third time.", "", std::nullopt},
      {std::string(200, 'L'), "long one", "", std::nullopt},
      {std::string(200, 'L') + "2", "long two", "", std::nullopt},
      {"Empty text", "", "", std::nullopt},
      {"No link", "Ends in a colon:", "", 1717423500},
      // No text: the source lines come right after the heading, where a
      // line in heading form would be read as a heading too.
      {"Only links", "", "https://x.example/a:", std::nullopt, "Desk:", "", "x.example/c:"},
  };
  std::string bytes = WriteSection(items, quillan::kArticleWidth);
  // CR LF after every line, nothing but printable code page 437.
  ASSERT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
  for (size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1))
    ASSERT_EQ(bytes[at - 1], '\r');
  for (unsigned char c : bytes) ASSERT_TRUE(c >= 0x20 || c == '\r' || c == '\n') << int(c);

  Read r = ReadBack(bytes);
  ASSERT_EQ(r.headings.size(), items.size()) << bytes;
  EXPECT_EQ(r.headings[0], "FIRST STORY:");
  EXPECT_EQ(r.headings[1], "FIRST STORY (2):");
  EXPECT_EQ(r.headings[2], "FIRST STORY (3):");
  EXPECT_EQ(r.headings[3], std::string(67, 'L') + "...:");
  EXPECT_EQ(r.headings[4], std::string(63, 'L') + "... (2):");
  for (const std::string& h : r.headings) EXPECT_LE(h.size(), quillan::kHeadingMax);
  EXPECT_EQ(r.articles[0], (std::vector<std::string>{"Text of the first.", "", "3 Jun 2024 10:05",
                                                     "https://x.example/1", "   "}));
  EXPECT_EQ(r.articles[5], (std::vector<std::string>{"   "}));  // the next one's three blanks
  EXPECT_EQ(r.articles[6][0], "Ends in a colon.");
  EXPECT_EQ(r.articles[7], (std::vector<std::string>{"", "Desk", "https://x.example/a%3A",
                                                     "Comments: x.example/c%3A"}));
}

// What the caller's terminal gets for a line shown the three ways the door
// shows feed text: the article list (plain), an article (macros, then the
// @-code interpreter), a page of section 17 or 18 (macros, then plain).
struct Shown {
  std::string list, article, page;
};

Shown ShowThreeWays(const std::string& line) {
  tarnell::FakeDoor f;
  f.Remote();
  f.door.term.ansiEnabled = true;
  f.door.call.userName = "JOHN SMITH";
  tarnell::SetStaticMacros(f.door);
  tarnell::RefreshMacros(f.door);
  Shown s;
  tarnell::SendPlain(f.door, line);
  s.list = f.line().TakeOutput();
  (void)tarnell::SendCodedLine(f.door, tarnell::ExpandMacros(f.door, line, tarnell::Flow::kGoesOn));
  s.article = f.line().TakeOutput();
  tarnell::SendPlain(f.door, tarnell::ExpandMacros(f.door, line, tarnell::Flow::kGoesOn).text);
  s.page = f.line().TakeOutput();
  return s;
}

TEST(SafeAt, EveryAtReachesTheCallerAsAnAt) {
  const char* texts[] = {
      "mail joe@example.com or @Joe",
      "@N @S @C @D @B @F @V @0E@ @7 @CLS@",
      "Hi @USER@, @FIRST@ has @LEFT@ minutes @PAUSE@ left",
      "@@N @@0E@ x@@@y @",
      "@NASA and @nasa and @5pm and @ alone",
      "ends with @",
  };
  for (const char* raw : texts) {
    for (bool heading : {false, true}) {
      std::string line = heading ? MakeHeading(raw, "") : quillan::SafeAt(raw);
      if (heading) line.pop_back();  // the list shows a heading without its colon
      Shown s = ShowThreeWays(line);
      EXPECT_EQ(s.list, line) << raw;
      EXPECT_EQ(s.article, line) << raw;
      EXPECT_EQ(s.page, line) << raw;
      EXPECT_EQ(std::count(line.begin(), line.end(), '@'),
                std::count(raw, raw + std::string_view(raw).size(), '@'))
          << raw;
    }
  }
  // The writing changes no more than it must.
  EXPECT_EQ(quillan::SafeAt("joe@example.com @Joe @ x@"), "joe@example.com @Joe @ x@");
  EXPECT_EQ(quillan::SafeAt("@NASA @5pm @USER@"), "@nasa @ 5pm @user@");
}

TEST(SafeAt, TheArticleHeadingAsTheReaderCentresIt) {
  // The reader puts colour codes right before and after the heading's text.
  for (const char* raw : {"Meet @ noon @", "@5 things", "5 things @N"}) {
    std::string h = MakeHeading(raw, "");
    std::string centred = quillan::CentredHeading(h);
    tarnell::FakeDoor f;
    f.Remote();
    f.door.term.ansiEnabled = false;  // colour codes then send nothing
    (void)tarnell::SendCodedLine(f.door,
                                 tarnell::ExpandMacros(f.door, centred, tarnell::Flow::kGoesOn));
    std::string shown = f.line().TakeOutput();
    std::string text = h.substr(0, h.size() - 1);
    EXPECT_NE(shown.find(text + "\r\n"), std::string::npos) << raw << ": " << shown;
  }
}

}  // namespace
