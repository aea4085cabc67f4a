/*
 * Works out which feed a web page offers, in three steps that share no state. LooksLikeWebPage
 * judges a document by its first bytes, PastPageHead tells from the bytes gathered so far whether
 * more are worth having, and FeedNamedByPage parses them into a tree and walks it in document
 * order. The walk tracks the page's base address as it goes and gives back the first alternate
 * link of a feed type that ResolveLink turns into an http or https URL. An empty string is the
 * answer for a page that yields none.
 */
#include "fetch/feed_discovery.h"

#include <libxml/HTMLparser.h>
#include <strings.h>

#include <algorithm>
#include <memory>

#include "fetch/feed_links.h"
#include "fetch/libxml_errors.h"

namespace quillan {
namespace {

// The length is compared first: a view need not end in a NUL, so strncasecmp could otherwise read
// past its end.
bool StartsNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

// An attribute of an element, or "" when it has none.
std::string AttributeOf(xmlNode* node, const char* name) {
  // xmlGetProp hands back an allocated copy, or null for a missing attribute, so the text is
  // copied out and the original freed here. Callers cannot tell a missing attribute from an empty
  // one.
  xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string out = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return out;
}

bool NameIs(xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && node->name &&
         strcasecmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// rel is a list of words: "alternate", "Alternate feed".
bool RelIsAlternate(const std::string& rel) {
  size_t at = 0;
  while (at < rel.size()) {
    size_t end = rel.find_first_of(" \t\r\n", at);
    if (end == std::string::npos) end = rel.size();
    // The length test makes this a match of the whole word: in "Alternate feed" the first word
    // runs from 0 to 9 and matches, while "alternates" has ten letters and does not. Two blanks in
    // a row give a word of length 0, which is passed over.
    if (end - at == 9 && strncasecmp(rel.data() + at, "alternate", 9) == 0) return true;
    at = end + 1;
  }
  return false;
}

// The media type without parameters ("application/rss+xml; charset=utf-8").
bool IsFeedType(std::string type) {
  // Without a semicolon find gives npos and substr keeps the whole string.
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  size_t start = type.find_first_not_of(' ');
  type = start == std::string::npos ? "" : type.substr(start);
  return strcasecmp(type.c_str(), "application/rss+xml") == 0 ||
         strcasecmp(type.c_str(), "application/atom+xml") == 0;
}

// The next node in document order, walked without recursion so that no
// depth of markup can exhaust the stack.
xmlNode* Next(xmlNode* node) {
  // Children come first, then the next sibling, then the next sibling of the nearest ancestor that
  // has one. Climbing past the top of the tree leaves null, which ends the caller's loop.
  if (node->children) return node->children;
  while (node && !node->next) node = node->parent;
  return node ? node->next : nullptr;
}

}  // namespace

bool LooksLikeWebPage(std::string_view head) {
  if (StartsNoCase(head, "\xEF\xBB\xBF")) head.remove_prefix(3);
  // Each round drops blanks and one declaration or comment, so any number of them may precede the
  // tag. Every round that continues shortens the view, so the loop ends.
  for (;;) {
    size_t start = head.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return false;
    head.remove_prefix(start);
    std::string_view close;
    if (StartsNoCase(head, "<?xml"))
      close = "?>";
    else if (StartsNoCase(head, "<!--"))
      close = "-->";
    else
      break;
    size_t end = head.find(close);
    // A declaration or comment that does not close within the bytes given counts as no web page.
    if (end == std::string_view::npos) return false;
    head.remove_prefix(end + close.size());
  }
  return StartsNoCase(head, "<!doctype html") || StartsNoCase(head, "<html");
}

bool PastPageHead(std::string_view page) {
  // HTML allows the </head> tag to be left out, so an opening <body> marks the end as well. No
  // position is kept between calls: each searches its view from the start, and a tag cut off at
  // the end of the view is found once a longer view is passed.
  for (size_t at = page.find('<'); at != std::string_view::npos; at = page.find('<', at + 1))
    if (StartsNoCase(page.substr(at), "</head") || StartsNoCase(page.substr(at), "<body"))
      return true;
  return false;
}

std::string FeedNamedByPage(std::string_view page, const std::string& pageUrl) {
  // Recovery matters even for good markup, since a page cut at kPageHeadMax ends in the middle of
  // its elements. NONET keeps the parser from fetching anything itself.
  const int options =
      HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
  LibxmlErrors quiet;  // a page that cannot be read names no feed: that is said
  // The size is capped before the cast, so it fits an int. The nodes walked below belong to this
  // document and live as long as it does.
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
      htmlReadMemory(page.data(), static_cast<int>(std::min(page.size(), kPageHeadMax)),
                     pageUrl.c_str(), nullptr, options),
      xmlFreeDoc);
  if (!doc) return "";
  std::string base = pageUrl;
  bool baseSeen = false;
  for (xmlNode* n = xmlDocGetRootElement(doc.get()); n; n = Next(n)) {
    if (NameIs(n, "base") && !baseSeen) {
      baseSeen = true;  // the first <base href> counts (HTML 4.2.3)
      std::string href = AttributeOf(n, "href");
      if (!href.empty()) base = ResolveLink(pageUrl, href);
    } else if (NameIs(n, "link") && RelIsAlternate(AttributeOf(n, "rel")) &&
               IsFeedType(AttributeOf(n, "type"))) {
      std::string feed = ResolveLink(base, AttributeOf(n, "href"));
      // A link without an href resolves to "" and fails this test, as does one of another scheme,
      // and the walk goes on to the next candidate.
      if (StartsNoCase(feed, "http://") || StartsNoCase(feed, "https://")) return feed;
    }
  }
  return "";
}

}  // namespace quillan
