// Getting the feeds' bytes: HTTP and HTTPS through libcurl's multi
// interface, all of a run's feeds at once, but at most `perSite` at a time
// from any one site (scheme, host and port: one server is never asked for
// more than that at once) and at most `parallel` in all; and files of this
// machine read the same way. Bytes go to each request's reader as they
// arrive, so a feed's body is never held whole. HTTPS certificates are
// checked; redirects are followed only to http and https, at most
// `redirects` of them; every feed has `timeoutMs` in all and `maxBytes` of
// body (after gzip or deflate, which are accepted): past either it fails.
// A failure says what it was in the sysop's words: the size limit (named
// as unpacked where the body was packed), a full descriptor table, a FIFO,
// device or directory given as a feed file.
// The one wait is curl's poll over the transfers and the wake descriptor,
// which a signal makes readable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillan {

struct FetchLimits {
  int64_t timeoutMs = 30000;
  size_t maxBytes = 10 * 1024 * 1024;
  size_t perSite = 8;
  size_t parallel = 32;  // descriptors and memory stay bounded on a long list
  long redirects = 5;
  std::string userAgent;
};

// Takes the next bytes of a body; false stops the transfer (the reader
// knows why). A packed body's rest is only counted instead, so that one
// too large once unpacked (a gzip bomb, whose first bytes no parser takes)
// fails as that.
using BodyReader = std::function<bool(std::string_view)>;

struct FetchRequest {
  std::string url;           // http or https
  std::string etag;          // sent as If-None-Match when not empty
  std::string lastModified;  // sent as If-Modified-Since when not empty
  BodyReader body;
  // Given the answer's Content-Type ("" when it has none) before its first
  // bytes go to body.
  std::function<void(std::string_view)> contentType = nullptr;
};

struct FetchOutcome {
  enum class Kind { kBody, kNotModified, kFailed };
  Kind kind = Kind::kFailed;
  bool stoppedByReader = false;  // the reader said no more
  std::string error;             // why it failed otherwise
  std::string etag;              // the validators the answer gave (curl
                                 // takes a header line of at most 100 KB)
  std::string lastModified;
  // A 429 or 503 that says when to ask again (Retry-After, in seconds or as
  // a date): that time, seconds since the epoch, at most kRetryAfterMax
  // ahead; 0 for none.
  int64_t retryAfter = 0;
  std::string url;  // where the answer came from, redirects followed
  int64_t ms = 0;
};

// A server that asks to be left alone for longer is asked again after this
// long: a daily issue should not lose a feed for good to one bad header.
constexpr int64_t kRetryAfterMax = 7 * 86400;

// Runs every request; `done` is called for each as it ends, in the order
// they end. False when the wake descriptor became readable first: the
// transfers under way are then dropped and no more are started.
bool FetchAll(const std::vector<FetchRequest>& requests, const FetchLimits& limits, int wakeFd,
              const std::function<void(size_t, const FetchOutcome&)>& done);
// A feed that is a file of this machine (regular files only), with the same
// limit of bytes.
FetchOutcome ReadLocalFeed(const std::string& path, size_t maxBytes, const BodyReader& body);
// The charset parameter of a Content-Type ("windows-1252" of
// "text/xml; charset=\"windows-1252\""), or "".
std::string CharsetOf(std::string_view contentType);
// "10 MB" for a byte count the limits are given in; "30 s", "0.25 s".
std::string SizeText(size_t bytes);
std::string SecondsText(int64_t ms);

}  // namespace quillan
