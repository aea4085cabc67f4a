// A small HTTP/1.1 server for the fetch tests and benchmark, on 127.0.0.1
// at a port the system picks: each path answers as its route says (a body,
// a status, a delay before the answer, a redirect), validators are given
// and honoured (a request that sends back a route's ETag or Last-Modified
// gets 304), and every request is kept for the test to look at. One thread
// accepts, one serves each connection, one answer per connection. Plain
// POSIX and the standard library, no test framework: the benchmark uses it
// too.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qtest {

struct HttpRoute {
  int status = 200;
  std::string body;
  std::string contentType = "application/rss+xml";
  std::string etag;          // sent with a 200; If-None-Match equal to it gets 304
  std::string lastModified;  // the same with If-Modified-Since
  int delayMs = 0;           // before the answer's first byte
  std::string location;      // a redirect's target
  std::string encoding;      // Content-Encoding of the body as given (gzip)
  std::string retryAfter;    // Retry-After as given, with any status
};

struct HttpRequestSeen {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in small letters
  int answered = 0;                            // the status sent
  std::chrono::steady_clock::time_point when;  // when its head was read
};

class HttpServer {
 public:
  HttpServer();  // listening when it returns; port() is 0 when it could not
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void Route(const std::string& path, HttpRoute route);
  int port() const { return port_; }
  std::string Url(const std::string& path) const;
  std::vector<HttpRequestSeen> Requests() const;
  // The requests for one path, in the order they came.
  std::vector<HttpRequestSeen> RequestsFor(const std::string& path) const;
  // The most requests of routes with a delay that were waiting for their
  // answer at the same time.
  int MostAnsweringAtOnce() const { return mostAnswering_; }

 private:
  void Accept();
  void Serve(int fd);
  bool Wait(int ms);  // false when the server stops meanwhile

  int listen_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> answering_{0};
  std::atomic<int> mostAnswering_{0};
  mutable std::mutex mu_;
  std::map<std::string, HttpRoute> routes_;
  std::vector<HttpRequestSeen> seen_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace qtest
