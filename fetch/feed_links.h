// The links of a feed as a caller can use them: a relative one (what a
// feed's xml:base, its channel's link or its own address makes whole)
// joined to its base by libcurl's URL parser, which also percent-encodes
// what a URL cannot hold as it stands (blanks, letters beyond ASCII), so
// that a link is one run of printable ASCII on the caller's screen.
#pragma once

#include <string>
#include <string_view>

namespace quillan {

// `link` made absolute against `base` where it is relative and the base is
// an absolute http or https URL; a link with a scheme of its own stays what
// it is (mailto:, magnet:). In every case nothing but printable ASCII is
// left: other bytes are percent-encoded.
std::string ResolveLink(std::string_view base, std::string_view link);
// The link with every byte that is not printable ASCII percent-encoded.
std::string PrintableLink(std::string_view link);
// Whether a link names its scheme ("https:", "mailto:"), as RFC 3986 3.1
// spells one.
bool HasScheme(std::string_view link);
// The host of an http or https URL, without a leading "www."; "" for
// anything else.
std::string HostOf(std::string_view url);

}  // namespace quillan
