/*
 * Turns links into absolute, printable ASCII URLs and picks the host out of a URL. ResolveLink
 * sorts a link by its shape, hands what needs joining or encoding to libcurl through Join, and
 * passes every non-empty result through PrintableLink, so a link curl refuses still comes out
 * printable. Nothing is shared between calls: each curl handle is made, used and freed within one
 * function.
 */
#include "fetch/feed_links.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace quillan {
namespace {

using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

bool Alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string Trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(a, b - a + 1));
}

// Setting bit 0x20 lowers an ASCII capital ('H' 0x48 becomes 'h' 0x68) and leaves ':' and '/' as
// they are, since they have the bit already.
bool IsWeb(std::string_view url) {
  auto starts = [&](std::string_view p) {
    if (url.size() < p.size()) return false;
    for (size_t i = 0; i < p.size(); ++i)
      if ((url[i] | 0x20) != p[i]) return false;
    return true;
  };
  return starts("http://") || starts("https://");
}

// The URL curl makes of `link` on top of `base` (or alone when base is
// empty); "" when curl takes neither.
std::string Join(const std::string& base, const std::string& link) {
  Url u(curl_url(), curl_url_cleanup);
  if (!u) return "";
  const unsigned int flags = CURLU_URLENCODE;
  // The base must go in first: curl resolves a relative URL set on a handle against the URL the
  // handle already holds. With no base, a relative link is refused by the second call.
  if (!base.empty() && curl_url_set(u.get(), CURLUPART_URL, base.c_str(), flags) != CURLUE_OK)
    return "";
  if (curl_url_set(u.get(), CURLUPART_URL, link.c_str(), flags) != CURLUE_OK) return "";
  char* text = nullptr;
  std::string out;
  // curl allocates the text, so it is copied into out and released with curl_free.
  if (curl_url_get(u.get(), CURLUPART_URL, &text, 0) == CURLUE_OK && text) out = text;
  curl_free(text);
  return out;
}

}  // namespace

std::string PrintableLink(std::string_view link) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : link) {
    // Where char is signed, a byte above 0x7F would be negative and the shift below would index
    // outside kHex. As unsigned, 0xE9 gives 14 and 9, written "%E9".
    auto c = static_cast<unsigned char>(ch);
    // A '%' is printable and passes unchanged, so escapes already in the link are not escaped
    // twice.
    if (c > 0x20 && c < 0x7F) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The first character outside the scheme alphabet decides: "mailto:a" reaches its colon and has a
// scheme, "images/a:b.png" stops at the slash and has none.
bool HasScheme(std::string_view link) {
  if (link.empty() || !Alpha(link[0])) return false;
  for (size_t i = 1; i < link.size(); ++i) {
    char c = link[i];
    if (c == ':') return true;
    if (!Alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

std::string ResolveLink(std::string_view base, std::string_view link) {
  std::string l = Trim(link);
  if (l.empty()) return l;
  auto printable = [](char c) { return c > 0x20 && c < 0x7F; };
  // Stays empty when the link needs no joining, has a scheme other than http or https, has no web
  // base to stand on, or is refused by curl. The trimmed link itself is then used.
  std::string joined;
  if (HasScheme(l)) {
    // Most links of most feeds are whole already, and need no parsing.
    if (IsWeb(l) && !std::all_of(l.begin(), l.end(), printable)) joined = Join("", l);
  } else if (IsWeb(base) && l[0] == '#') {
    // The same page: curl 7.88 takes a bare fragment as a path.
    joined = Join("", std::string(base.substr(0, base.find('#'))) + l);
  } else if (IsWeb(base)) {
    joined = Join(std::string(base), l);
  }
  return PrintableLink(joined.empty() ? l : joined);
}

std::string HostOf(std::string_view url) {
  if (!IsWeb(url)) return "";
  Url u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
    return "";
  char* host = nullptr;
  std::string out;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host) out = host;
  curl_free(host);
  if (out.rfind("www.", 0) == 0) out.erase(0, 4);
  return out;
}

}  // namespace quillan
