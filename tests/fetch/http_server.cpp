/*
 * Answers HTTP requests on the loopback address from a table of routes and records what was asked.
 * The constructor opens the socket and starts the accepting thread, which hands each connection to
 * a worker that reads the head, looks up the route, records the request, waits out any delay and
 * answers. Routes, records and the list of workers are shared under mu_, the counts of waiting
 * requests are atomic. A pipe that becomes readable at shutdown wakes the threads out of their
 * polls, so the destructor can join them.
 */
#include "tests/fetch/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace qtest {
namespace {

constexpr size_t kRequestMax = 64 * 1024;  // a request's head; more is refused

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 503:
      return "Service Unavailable";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// send may take only part of the bytes, so it is called until all are gone. MSG_NOSIGNAL turns a
// client that hung up into a false result instead of a SIGPIPE that would end the test program.
bool SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

HttpRequestSeen ParseHead(const std::string& head) {
  HttpRequestSeen r;
  size_t eol = head.find("\r\n");
  std::string first = head.substr(0, eol);
  size_t a = first.find(' ');
  // For "GET /a HTTP/1.1" a is 3 and b is 6, which gives the path "/a". Without any blank, a + 1
  // wraps round to 0, this search finds nothing either, and method and path stay empty.
  size_t b = first.find(' ', a + 1);
  if (a != std::string::npos) r.method = first.substr(0, a);
  if (b != std::string::npos) r.path = first.substr(a + 1, b - a - 1);
  size_t pos = eol == std::string::npos ? head.size() : eol + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    pos = end + 2;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    // Small letters let Serve and the tests look a header up by one spelling, however the client
    // wrote it.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    size_t v = line.find_first_not_of(' ', colon + 1);
    // A header sent twice keeps its last value.
    r.headers[name] = v == std::string::npos ? "" : line.substr(v);
  }
  return r;
}

}  // namespace

// Each early return leaves port_ at 0 and no thread started; the destructor closes whatever was
// opened by then.
HttpServer::HttpServer() {
  if (pipe2(stop_, O_CLOEXEC) != 0) return;
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_ < 0) return;
  // The port stays 0 in the zeroed address, so bind picks a free one and getsockname reads it
  // back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_, 64) != 0 ||
      getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  port_ = ntohs(addr.sin_port);
  // Started last: the thread uses listen_ and stop_ without a lock, so they must be set before it
  // runs.
  acceptor_ = std::thread([this] { Accept(); });
}

HttpServer::~HttpServer() {
  if (stop_[1] >= 0) {
    // Nobody reads this byte, so the pipe stays readable and one write wakes every thread that
    // polls it, now or later.
    char c = 1;
    [[maybe_unused]] ssize_t n = write(stop_[1], &c, 1);
  }
  // The acceptor goes first, as it alone adds workers; after this join the list is complete.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Joined outside the lock, because a worker may still need mu_ to finish.
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
  for (int fd : {listen_, stop_[0], stop_[1]})
    if (fd >= 0) close(fd);
}

void HttpServer::Route(const std::string& path, HttpRoute route) {
  std::lock_guard<std::mutex> lock(mu_);
  routes_[path] = std::move(route);
}

std::string HttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<HttpRequestSeen> HttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return seen_;
}

std::vector<HttpRequestSeen> HttpServer::RequestsFor(const std::string& path) const {
  std::vector<HttpRequestSeen> out;
  for (const HttpRequestSeen& r : Requests())
    if (r.path == path) out.push_back(r);
  return out;
}

// poll gives 0 only when the time ran out with the pipe still silent. Wait(0) just asks whether
// the server is stopping.
bool HttpServer::Wait(int ms) {
  pollfd p{stop_[0], POLLIN, 0};
  return poll(&p, 1, ms) == 0;
}

void HttpServer::Accept() {
  for (;;) {
    pollfd p[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The thread is kept until the destructor joins it, even when its connection is long done.
    std::lock_guard<std::mutex> lock(mu_);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void HttpServer::Serve(int fd) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kRequestMax) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (poll(p, 2, 10000) <= 0 || p[1].revents) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
    // No HTTP request (a TLS hello, say): a plain-text answer, as a plain
    // HTTP server gives one.
    if (!std::isalpha(static_cast<unsigned char>(head[0]))) {
      // Answered before the request is recorded, so Requests() does not show it.
      SendAll(fd, "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
      close(fd);
      return;
    }
  }
  HttpRequestSeen req = ParseHead(head.substr(0, head.find("\r\n\r\n")));
  req.when = std::chrono::steady_clock::now();
  HttpRoute route;
  bool known = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = routes_.find(req.path);
    if (it != routes_.end()) {
      // A copy, so the lock is not held through the delay and a later Route() for this path leaves
      // this answer alone.
      route = it->second;
      known = true;
    }
  }
  if (!known) {
    route.status = 404;
    route.body = "<html><body>no such page</body></html>";
    route.contentType = "text/html";
  }
  // The header must equal the route's value to the letter; a list of tags does not match. An empty
  // validator matches nothing, so a route without one gives no 304.
  auto sent = [&req](const char* name, const std::string& value) {
    auto it = req.headers.find(name);
    return !value.empty() && it != req.headers.end() && it->second == value;
  };
  int status = route.status;
  if (status == 200 &&
      (sent("if-none-match", route.etag) || sent("if-modified-since", route.lastModified)))
    status = 304;
  req.answered = status;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded before the delay and the answer, so a client that has its answer finds its request
    // in Requests().
    seen_.push_back(req);
  }
  if (route.delayMs > 0) {
    // How many requests this server holds at once, for the tests of how
    // many a client asks at a time.
    int now = ++answering_;
    // Raises the maximum to now unless another worker has set it as high: with most at 3 and now
    // at 5 the exchange is tried, and a failed one reloads most for the next check.
    for (int most = mostAnswering_;
         now > most && !mostAnswering_.compare_exchange_weak(most, now);) {
    }
    bool waited = Wait(route.delayMs);
    // Counted down before the answer is sent; otherwise a client's next request, sent on getting
    // this answer, could overlap it and make eight look like nine.
    --answering_;
    if (!waited) {
      close(fd);
      return;
    }
  }
  std::string body = status == 304 ? "" : route.body;
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
  out += "Connection: close\r\n";
  if (status != 304) out += "Content-Type: " + route.contentType + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (!route.etag.empty()) out += "ETag: " + route.etag + "\r\n";
  if (!route.lastModified.empty()) out += "Last-Modified: " + route.lastModified + "\r\n";
  if (!route.location.empty()) out += "Location: " + route.location + "\r\n";
  if (!route.encoding.empty()) out += "Content-Encoding: " + route.encoding + "\r\n";
  if (!route.retryAfter.empty()) out += "Retry-After: " + route.retryAfter + "\r\n";
  out += "\r\n" + body;
  SendAll(fd, out);
  // Ends the sending side only. Closing with unread input could reset the connection and cost the
  // client the end of its answer, so the loop below reads until the client closes, an error, two
  // silent seconds or a stop.
  shutdown(fd, SHUT_WR);
  // Let the client read to the end before the socket goes.
  while (Wait(0)) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) break;
    if (recv(fd, buf, sizeof buf, 0) <= 0) break;
  }
  close(fd);
}

}  // namespace qtest
