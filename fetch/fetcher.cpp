/*
 * Fetches many web feeds at once through one libcurl multi handle, and reads single feeds from
 * local files, handing the bytes to the caller's body reader as they come. FetchAll keeps its own
 * waiting list and starts a transfer when both the total and the per-site limit leave room. OnBody
 * then counts and passes on what arrives, and Outcome turns curl's result into a FetchOutcome
 * before the transfer is destroyed. Local reads report through the same kind of outcome, so a
 * caller can treat both alike. The remaining helpers read header values and word sizes and times
 * for messages.
 */
#include "fetch/fetcher.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/unique_fd.h"

namespace quillan {
namespace {

// One request in progress. curl holds raw pointers to this object and to its error buffer, so it
// must stay at one address while the handle lives; that is why it is kept by unique_ptr. It owns
// the handle and the header list, but only points at the request, which must outlive it.
struct Transfer {
  const FetchRequest* request = nullptr;
  size_t index = 0;
  std::string site;
  size_t maxBytes = 0;
  size_t bytes = 0;
  bool tooLarge = false;
  bool stopped = false;
  bool typed = false;   // the Content-Type is handed on
  bool packed = false;  // the body comes gzipped or deflated
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  ~Transfer() {
    // The handle goes before the list: curl does not copy the headers it was given, so they must
    // last as long as the handle may use them.
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
};

// The value is taken from the last answer of a redirect chain (request -1), and is copied at once
// because curl may reuse the header struct on its next call. A missing header and an empty one
// both give "".
std::string Header(CURL* easy, const char* name) {
  curl_header* h = nullptr;
  if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &h) == CURLHE_OK && h && h->value)
    return h->value;
  return "";
}

// curl's write callback, given the body already unpacked. Returning n means go on;
// CURL_WRITEFUNC_ERROR ends the transfer, and the flags set here tell Outcome why.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // Written as a subtraction so that the sum cannot overflow; bytes never exceeds maxBytes, so it
  // cannot wrap either. With a limit of 100 and 90 taken, 10 more pass and 11 do not.
  if (n > t->maxBytes - t->bytes) {
    t->tooLarge = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->bytes += n;
  if (!t->typed) {
    // Done on the first chunk, before its bytes are handed on, so the reader knows the charset
    // before it parses anything.
    t->typed = true;
    t->packed = !Header(t->easy, "Content-Encoding").empty();
    char* type = nullptr;
    curl_easy_getinfo(t->easy, CURLINFO_CONTENT_TYPE, &type);
    if (t->request->contentType) t->request->contentType(type ? type : "");
  }
  // After the reader said no to a packed body, the rest is only counted: a
  // body too large once unpacked (a gzip bomb unpacks to nothing a parser
  // takes) is named so, not as what its first bytes looked like.
  if (t->stopped) return n;
  if (!t->request->body(std::string_view(data, n))) {
    t->stopped = true;
    if (!t->packed) return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// The site a URL asks: scheme, host and port, the default port written out
// so that "http://a/" and "http://a:80/" are one site. A URL curl cannot
// take is a site of its own; its transfer fails with curl's reason.
std::string SiteOf(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return url;
  std::string site;
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* text = nullptr;
    if (curl_url_get(u.get(), part, &text, CURLU_DEFAULT_PORT) == CURLUE_OK && text) site += text;
    curl_free(text);
    site += '|';
  }
  return site;
}

// When a 429 or 503 answer asks to be asked again: Retry-After as a number
// of seconds or an HTTP date (RFC 9110 10.2.3), held to kRetryAfterMax.
int64_t RetryAfter(CURL* easy, long status) {
  if (status != 429 && status != 503) return 0;
  std::string value = Header(easy, "Retry-After");
  if (value.empty()) return 0;
  const int64_t now = std::time(nullptr);
  int64_t at = 0;
  if (value.find_first_not_of("0123456789") == std::string::npos) {
    // Cut to nine digits so that std::stoll cannot throw on an overlong number; the cap at the end
    // still applies.
    if (value.size() > 9) value = "999999999";
    at = now + std::stoll(value);
  } else {
    time_t when = curl_getdate(value.c_str(), nullptr);
    // curl_getdate gives -1 for a date it cannot read, which counts as no pause asked. A date
    // already past becomes now.
    if (when < 0) return 0;
    at = std::max<int64_t>(when, now);
  }
  return std::min(at, now + kRetryAfterMax);
}

// Sets up a transfer but does not run it: FetchAll adds it to the multi handle. Null means curl
// gave no handle.
std::unique_ptr<Transfer> Start(const FetchRequest& r, size_t index, const FetchLimits& limits) {
  auto t = std::make_unique<Transfer>();
  t->request = &r;
  t->index = index;
  t->maxBytes = limits.maxBytes;
  t->easy = curl_easy_init();
  if (!t->easy) return nullptr;
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, limits.redirects);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeoutMs));
  // This refuses an answer by the length its server declares, which for a packed body is the
  // packed size. OnBody holds the unpacked bytes to the same limit.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  curl_easy_setopt(e, CURLOPT_USERAGENT, limits.userAgent.c_str());
  // A status of 400 or more ends the transfer with CURLE_HTTP_RETURNED_ERROR, so the body of an
  // error page does not reach the feed's reader.
  curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  if (!r.etag.empty())
    t->headers = curl_slist_append(t->headers, ("If-None-Match: " + r.etag).c_str());
  if (!r.lastModified.empty())
    t->headers = curl_slist_append(t->headers, ("If-Modified-Since: " + r.lastModified).c_str());
  if (t->headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
  return t;
}

// Whether the process's descriptor table is full: libcurl says only that
// it could not connect when it could not even make its socket.
bool NoFdFree() {
  // Tries to open a descriptor and looks at the reason if that fails; only a full table, of the
  // process or the system, counts.
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) close(fd);
  return fd < 0 && (errno == EMFILE || errno == ENFILE);
}

std::string KindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

// The order of the tests matters. Our own flags come before curl's code, because a stop by OnBody
// shows there only as a write error, and a packed body that the reader refused may even end with
// CURLE_OK. Must be called while the handle is alive, as headers and times are read from it.
FetchOutcome Outcome(const Transfer& t, CURLcode code, const FetchLimits& limits) {
  FetchOutcome o;
  curl_off_t us = 0;
  curl_easy_getinfo(t.easy, CURLINFO_TOTAL_TIME_T, &us);
  o.ms = static_cast<int64_t>(us / 1000);
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  long osErrno = 0;
  curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &osErrno);
  if (t.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    o.error = "larger than " + SizeText(limits.maxBytes) + (t.packed ? " once unpacked" : "");
  } else if (t.stopped) {
    o.stoppedByReader = true;
  } else if (osErrno == EMFILE || osErrno == ENFILE ||
             (code == CURLE_COULDNT_CONNECT && NoFdFree())) {
    o.error =
        "no connection: no file descriptor is free (the limit of open files is reached; see "
        "ulimit -n)";
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    o.error = "no whole answer within " + SecondsText(limits.timeoutMs);
  } else if (code == CURLE_HTTP_RETURNED_ERROR) {
    o.error = "HTTP error " + std::to_string(status);
    // FAILONERROR brings 429 and 503 through this branch, so the pause is read here.
    o.retryAfter = RetryAfter(t.easy, status);
  } else if (code == CURLE_TOO_MANY_REDIRECTS) {
    o.error = "more than " + std::to_string(limits.redirects) + " redirects";
  } else if (code != CURLE_OK) {
    o.error = t.error[0] ? t.error : curl_easy_strerror(code);
  } else if (status == 304) {
    o.kind = FetchOutcome::Kind::kNotModified;
  } else if (status >= 200 && status < 300) {
    o.kind = FetchOutcome::Kind::kBody;
  } else {
    o.error = "HTTP " + std::to_string(status) + " without a feed";
  }
  char* url = nullptr;
  // The address after redirects, which the run uses as the base when a web page names its feed.
  if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) o.url = url;
  if (o.kind != FetchOutcome::Kind::kFailed) {
    o.etag = Header(t.easy, "ETag");
    o.lastModified = Header(t.easy, "Last-Modified");
  }
  return o;
}

}  // namespace

// For text/xml; charset="utf-8" the parameter after the semicolon loses its leading blank, matches
// "charset=" in either case, drops the quote and is read up to the closing one, giving utf-8.
// Without such a parameter the result is "".
std::string CharsetOf(std::string_view type) {
  for (size_t at = type.find(';'); at != std::string_view::npos; at = type.find(';', at + 1)) {
    std::string_view param = type.substr(at + 1);
    param.remove_prefix(std::min(param.find_first_not_of(" \t"), param.size()));
    if (param.size() < 8 || strncasecmp(param.data(), "charset=", 8) != 0) continue;
    param.remove_prefix(8);
    bool quoted = !param.empty() && param[0] == '"';
    if (quoted) param.remove_prefix(1);
    return std::string(param.substr(0, param.find_first_of(quoted ? "\"" : "; \t")));
  }
  return "";
}

// At most two decimals, the rest cut off, not rounded: 1500 gives "1.5 s", 1050 gives "1.05 s" and
// 1239 gives "1.23 s".
std::string SecondsText(int64_t ms) {
  std::string s = std::to_string(ms / 1000);
  if (ms % 1000) {
    s += '.';
    s += std::to_string(ms % 1000 / 100);
    if (ms % 100) s += std::to_string(ms % 100 / 10);
  }
  return s + " s";
}

// A larger unit is used only where it divides evenly, so the text is exact: 2048 is "2 KB", but
// 1536 is "1536 bytes".
std::string SizeText(size_t bytes) {
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MB";
  if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KB";
  return std::to_string(bytes) + " bytes";
}

// Calls done as each request ends, so in order of completion, not of the list; the index tells
// which it was. False means wakeFd became readable, and then the requests still active or waiting
// get no call.
bool FetchAll(const std::vector<FetchRequest>& requests, const FetchLimits& limits, int wakeFd,
              const std::function<void(size_t, const FetchOutcome&)>& done) {
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                              curl_multi_cleanup);
  // Declared after multi so that it is destroyed first: the easy handles are cleaned up before the
  // multi handle.
  std::vector<std::unique_ptr<Transfer>> active;
  std::vector<size_t> waiting(requests.size());
  for (size_t i = 0; i < waiting.size(); ++i) waiting[i] = i;
  std::vector<std::string> sites;
  for (const auto& r : requests) sites.push_back(SiteOf(r.url));
  auto busy = [&](const std::string& site) {
    return static_cast<size_t>(std::count_if(active.begin(), active.end(),
                                             [&](const auto& t) { return t->site == site; }));
  };
  auto finish = [&](Transfer* t, CURLcode code) {
    curl_multi_remove_handle(multi.get(), t->easy);
    // The outcome and index are taken before erase_if destroys the transfer, after which t must
    // not be used.
    FetchOutcome o = Outcome(*t, code, limits);
    size_t index = t->index;
    std::erase_if(active, [t](const auto& p) { return p.get() == t; });
    done(index, o);
  };
  for (;;) {
    // A queue of our own rather than curl's: a feed's time starts when its
    // transfer does.
    // In list order, each waiting feed whose site has room.
    for (auto it = waiting.begin(); it != waiting.end() && active.size() < limits.parallel;) {
      size_t i = *it;
      // A feed whose site is full keeps its place and is passed over. With two allowed per site, a
      // third feed of one site waits while a fourth, from another site, starts.
      if (busy(sites[i]) >= limits.perSite) {
        ++it;
        continue;
      }
      it = waiting.erase(it);
      auto t = Start(requests[i], i, limits);
      if (!t) {
        FetchOutcome o;
        o.error = "out of memory";
        done(i, o);
        continue;
      }
      t->site = sites[i];
      curl_multi_add_handle(multi.get(), t->easy);
      active.push_back(std::move(t));
    }
    if (active.empty()) return true;
    int running = 0;
    curl_multi_perform(multi.get(), &running);
    int queued = 0;
    bool ended = false;
    while (CURLMsg* m = curl_multi_info_read(multi.get(), &queued)) {
      if (m->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &t);
      // The result is passed by value, since removing the handle in finish makes m invalid.
      finish(t, m->data.result);
      ended = true;
    }
    // The places that came free are filled before anything is waited for.
    if (ended) continue;
    curl_waitfd wake{wakeFd, CURL_WAIT_POLLIN, 0};
    int ready = 0;
    // Returns on network activity, on wakeFd or after a second at most. A negative wakeFd is left
    // out of the wait.
    curl_multi_poll(multi.get(), wakeFd >= 0 ? &wake : nullptr, wakeFd >= 0 ? 1 : 0, 1000, &ready);
    if (wakeFd >= 0 && (wake.revents & CURL_WAIT_POLLIN)) {
      for (auto& t : active) curl_multi_remove_handle(multi.get(), t->easy);
      return false;
    }
  }
}

FetchOutcome ReadLocalFeed(const std::string& path, size_t maxBytes, const BodyReader& body) {
  auto started = std::chrono::steady_clock::now();
  FetchOutcome o;
  auto finish = [&] {
    o.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 started)
               .count();
    return o;
  };
  // What is no regular file is named for what it is, not as a refusal.
  struct stat st {};
  // If stat itself fails, the open below fails in turn and supplies the reason.
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    o.error = path + " is " + KindOfFile(st.st_mode) + ", not a feed file";
    return finish();
  }
  auto opened = tarnell::OpenForReading(path);
  if (!opened) {
    o.error = std::string("cannot read ") + path + ": " + std::strerror(opened.error());
    return finish();
  }
  tarnell::UniqueFd fd = std::move(*opened);
  constexpr size_t kChunk = 64 * 1024;
  std::unique_ptr<char[]> buf(new char[kChunk]);
  size_t total = 0;
  for (;;) {
    ssize_t n = read(fd.get(), buf.get(), kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      o.error = std::string("cannot read ") + path + ": " + std::strerror(errno);
      return finish();
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
    // Checked before the chunk is handed on, so the reader gets no bytes past the limit; a file of
    // exactly maxBytes is accepted.
    if (total > maxBytes) {
      o.error = "larger than " + SizeText(maxBytes);
      return finish();
    }
    if (!body(std::string_view(buf.get(), static_cast<size_t>(n)))) {
      o.stoppedByReader = true;
      return finish();
    }
  }
  // Reached only at the end of the file. An empty file also comes here, without body having been
  // called.
  o.kind = FetchOutcome::Kind::kBody;
  return finish();
}

}  // namespace quillan
