// The story on a news page, for sections that print whole stories where
// their feeds give only a teaser. A page is a whole HTML document as its
// server sent it; nothing is fetched here.
//
// Where the story is looked for, in order:
//   1. the page's schema.org JSON-LD (<script type="application/ld+json">):
//      the articleBody of an Article, NewsArticle, BlogPosting or
//      ReportageNewsArticle, at the top, in a list or inside "@graph" (the
//      "@type" may be a list of types); the longest one when there are more;
//   2. the page's largest <article> element (by the text it holds);
//   3. its largest <main> element.
// What a reader of the story does not need is left out of 2 and 3: nav,
// header, footer, aside, form, script and style, and every element whose
// class or id says menu, cookie, share, subscribe, related or comment. The
// HTML that is left goes through HtmlToText, as a feed's text does; an
// articleBody that is plain text takes each of its line breaks as a
// paragraph's end.
//
// Bounds: a page larger than kPageMax gives nothing, JSON-LD is read only
// from scripts of at most kJsonMax bytes and to a depth of kJsonDepth, and
// the text is cut to FeedParser::kTextMax as a feed's own is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillan {

struct Story {
  enum class From { kNone, kJsonLd, kArticle, kMain };
  From from = From::kNone;
  std::string text;  // plain text as html_text.h gives it, UTF-8
};

constexpr size_t kPageMax = 10 * 1024 * 1024;
constexpr size_t kJsonMax = 2 * 1024 * 1024;
constexpr size_t kJsonDepth = 64;

Story ExtractStory(std::string_view page);

}  // namespace quillan
