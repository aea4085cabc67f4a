/*
 * Blocks a test until a file's content passes a check, with inotify deciding when to look again.
 * WaitForNumber parses what WaitForLine returns, and WaitForLine is WaitForFile with a check that
 * captures the line. Each call opens and closes its own inotify descriptor, so calls share no
 * state.
 */
#include "tests/common/file_wait.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>

#include "tests/common/temp_dir.h"

namespace qtest {
namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // A slash at index 0 is the root itself: "/pid" gives "/", where substr(0, 0) would give an
  // empty path.
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool WaitForFile(const std::string& path, const std::function<bool(const std::string&)>& done,
                 int timeoutMs) {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return done(path);
  // Watched before the first look, so that no change between the two is missed.
  int watch = inotify_add_watch(fd, DirectoryOf(path).c_str(),
                                IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO);
  bool reached = done(path);
  const int64_t deadline = NowMs() + timeoutMs;
  // Without a watch no event could wake poll, so the first answer stands.
  while (!reached && watch >= 0) {
    int64_t left = deadline - NowMs();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno != EINTR) break;
    // Which file changed matters not: the check itself says.
    alignas(inotify_event) char events[4096];
    // Emptied before the check, so a change made during the check stays queued and wakes the next
    // poll.
    while (read(fd, events, sizeof events) > 0) {
    }
    reached = done(path);
  }
  close(fd);
  return reached;
}

std::optional<std::string> WaitForLine(const std::string& path, int timeoutMs) {
  std::string line;
  bool found = WaitForFile(
      path,
      [&](const std::string& p) {
        std::string bytes = ReadWholeFile(p);
        size_t end = bytes.find('\n');
        if (end == std::string::npos) return false;
        line = bytes.substr(0, end);
        return true;
      },
      timeoutMs);
  if (!found) return std::nullopt;
  return line;
}

long WaitForNumber(const std::string& path, int timeoutMs) {
  std::optional<std::string> line = WaitForLine(path, timeoutMs);
  if (!line) return -1;
  long n = -1;
  auto [end, ec] = std::from_chars(line->data(), line->data() + line->size(), n);
  // The whole line must be the number: "12x" stops at the x and gives -1, as do an empty line, an
  // overflow and "-5".
  if (ec != std::errc() || end != line->data() + line->size() || n < 0) return -1;
  return n;
}

}  // namespace qtest
