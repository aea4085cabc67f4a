// A feed address that answers with a web page: sites often give the page
// where a feed is offered rather than the feed, and the page names its feed
// in its head, <link rel="alternate" type="application/rss+xml" href=...>
// (or application/atom+xml). The page is read with libxml2's HTML parser,
// forgiving as browsers are; only its first part is ever looked at.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillan {

// Of a web page, this much at most is kept to find its feed in: the head,
// where the link stands, comes first.
constexpr size_t kPageHeadMax = 512 * 1024;

// Whether a document's first bytes (a few hundred are enough) are those of
// a web page: after a byte order mark, blanks, an XML declaration and
// comments, <!DOCTYPE html or <html.
bool LooksLikeWebPage(std::string_view head);
// Whether a page's bytes have reached the end of its head, after which
// nothing names its feed.
bool PastPageHead(std::string_view page);
// The first feed the page names, made absolute against the page's <base>
// and its address `pageUrl`; "" when it names none (or none on the web).
std::string FeedNamedByPage(std::string_view page, const std::string& pageUrl);

}  // namespace quillan
