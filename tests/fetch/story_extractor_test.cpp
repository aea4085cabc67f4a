// The story on a page: JSON-LD first, then the largest <article>, then
// <main>, with the page's furniture left out; nothing from a page that has
// none of them or is too large.
#include "fetch/story_extractor.h"

#include <gtest/gtest.h>

#include "fetch/feed_parser.h"

namespace {

using quillan::ExtractStory;
using quillan::Story;

// A page as news sites make them: furniture all around, the story in it.
std::string Page(const std::string& head, const std::string& body) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Site</title>" + head +
         "</head><body class=\"single comments-open\"><header><nav>Home | World</nav></header>" +
         body + "<footer>(c) The Site</footer></body></html>";
}

std::string JsonLd(const std::string& json) {
  return "<script type=\"application/ld+json\">" + json + "</script>";
}

struct Case {
  const char* name;
  std::string page;
  Story::From from;
  const char* text;
};

TEST(StoryExtractor, FindsTheStoryWhereThePageKeepsIt) {
  const std::string article = "<article><p>Article text.</p></article>";
  const Case cases[] = {
      {"JSON-LD NewsArticle, lines as paragraphs, entities",
       Page(JsonLd(R"({"@context":"https://schema.org","@type":"NewsArticle",
                       "headline":"H","articleBody":"First para.\nSecond &amp; last."})"),
            article),
       Story::From::kJsonLd, "First para.\n\nSecond & last."},
      {"@graph, @type a list with a prefix, the longest body",
       Page(JsonLd(R"({"@graph":[{"@type":"WebPage","articleBody":"not an article at all"},
                       {"@type":["CreativeWork","https://schema.org/ReportageNewsArticle"],
                        "articleBody":"Short one."},
                       {"@type":"BlogPosting","articleBody":"The longer body."}]})"),
            article),
       Story::From::kJsonLd, "The longer body."},
      {"a list of objects, an HTML body",
       Page(JsonLd(R"([{"@type":"Organization"},{"@type":"Article",
                       "articleBody":"<p>One.</p><p>Two <b>bold</b>.</p>"}])"),
            article),
       Story::From::kJsonLd, "One.\n\nTwo bold."},
      {"broken JSON-LD and a body of no article: the largest <article>",
       Page(JsonLd(R"({"@type":"NewsArticle","articleBody":"cut)") +
                JsonLd(R"({"@type":"Recipe","articleBody":"Not a story."})"),
            "<article><p>Small.</p></article>"
            "<article class=\"story\"><header><h1>Headline</h1><p>By A. Writer</p></header>"
            "<p>The whole story, <a href=\"/x\">linked</a>.</p>"
            "<div class=\"share-buttons\">Share on Chirp</div>"
            "<aside>Read more</aside><form>Sign up</form>"
            "<div id=\"newsletter-subscribe\">Get our letter</div>"
            "<p>Second paragraph.</p><script>track()</script>"
            "<section class=\"related-stories\">Other stories</section>"
            "<div class=\"Comments\">12 comments</div><ul class=\"menu\"><li>Menu</li></ul>"
            "<div class=\"cookie-banner\">Cookies</div>"
            "<p class=\"commentary\">A commentary paragraph stays.</p></article>"),
       Story::From::kArticle,
       "The whole story, linked.\n\nSecond paragraph.\n\nA commentary paragraph stays."},
      {"no <article>: <main> without its furniture",
       Page("", "<main><p>Main text.</p><nav>Next story</nav><p>More.</p></main>"),
       Story::From::kMain, "Main text.\n\nMore."},
      {"none of them", Page("", "<div><p>Just a div page.</p></div>"), Story::From::kNone, ""},
      {"an article that holds only furniture",
       Page("", "<article><footer>Tags</footer></article><main><p>Main.</p></main>"),
       Story::From::kMain, "Main."},
      {"bytes that are no UTF-8, kept raw by the parser", "<main><p>Text.</p><?\x88",
       Story::From::kMain, "Text."},
      {"not HTML at all", std::string("\x89PNG\r\n\x1a\n\0\0\0", 11), Story::From::kNone, ""},
  };
  for (const Case& c : cases) {
    Story s = ExtractStory(c.page);
    EXPECT_EQ(s.from, c.from) << c.name;
    EXPECT_EQ(s.text, c.text) << c.name;
  }
}

TEST(StoryExtractor, BoundsLargeAndDeepPages) {
  // Past the limit a page gives nothing, however good its story.
  std::string story = "<article><p>Story.</p></article>";
  std::string big = Page("", story + "<div>" + std::string(quillan::kPageMax, ' ') + "</div>");
  EXPECT_EQ(ExtractStory(big).from, Story::From::kNone);
  EXPECT_EQ(ExtractStory(Page("", story)).text, "Story.");

  // A long story is cut as a feed's text is, at a word, with a mark.
  std::string words;
  while (words.size() < 2 * quillan::FeedParser::kTextMax) words += "word ";
  Story cut = ExtractStory(Page("", "<article><p>" + words + "</p></article>"));
  EXPECT_LE(cut.text.size(), quillan::FeedParser::kTextMax + 4);
  EXPECT_EQ(cut.text.substr(cut.text.size() - 8), "word ...");

  // JSON nested past the depth kept is dropped there, and what is shallower
  // still counts.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  Story json = ExtractStory(
      Page(JsonLd(R"({"@type":"Article","articleBody":"Shallow.","x":)" + deep + "}"), ""));
  EXPECT_EQ(json.text, "Shallow.");
}

// A page with bytes its charset cannot read gives what could be read, and
// nothing of libxml2's own reaches the sysop's standard error.
TEST(StoryExtractor, APageItsCharsetCannotReadSaysNothingOnStandardError) {
  testing::internal::CaptureStderr();
  Story s = ExtractStory(
      "<html><head><meta charset=\"EUC-JP\"></head><body><article><p>Story \xff\xfe\x80 "
      "on.</p></article></body></html>");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(s.text.rfind("Story", 0), 0u) << s.text;
}

}  // namespace
