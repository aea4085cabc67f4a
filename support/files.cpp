// File tests, names and directories. "/" is the separator and there are no
// drives: a path is absolute or relative to the current directory. BBS
// packages on this system write their drop files in lower case and sysops
// unpack doors in any case, so FindFile matches names without regard to case.
// Apart from OpenForReading, none of these routines reports an error; the
// callers decide what a missing file means. Copying lives in copy_file.cpp.
#include "support/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace tarnell {

namespace fs = std::filesystem;

namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

Result<UniqueFd, int> OpenForReading(const std::string& path, Links links, FileOps& ops) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == Links::kRefuse ? O_NOFOLLOW : 0);
  int fd;
  do {
    fd = ops.Open(path.c_str(), flags, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Failed(errno);
  UniqueFd file(fd, ops);
  struct stat st {};
  if (ops.Fstat(fd, &st) != 0) return Failed(errno);
  if (!S_ISREG(st.st_mode)) return Failed(EACCES);
  // A regular file never makes a read wait, but the senders and readers
  // above must not see EAGAIN from a flag that was only there for the open.
  int now = ops.GetStatusFlags(fd);
  if (now < 0 || ops.SetStatusFlags(fd, now & ~O_NONBLOCK) != 0) return Failed(errno);
  return file;
}

Result<std::string, int> ReadAtMost(int fd, size_t max, FileOps& ops) {
  std::string data;
  char buf[64 * 1024];
  while (data.size() <= max) {
    ssize_t n = ops.Read(fd, buf, std::min(sizeof buf, max + 1 - data.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed(errno);
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

bool FileExists(std::string_view name, FileOps& ops) {
  if (name.empty()) return false;
  return OpenForReading(std::string(name), Links::kFollow, ops).has_value();
}

void EraseFile(std::string_view name, FileOps& ops) {
  std::string path(name);
  ops.Unlink(path.c_str());
}

void EnterDirectory(std::string_view path, bool create) {
  // Taken as it stands: every name Linux allows is a directory the sysop
  // may have configured.
  std::string p(path);
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return;
  std::error_code ec;
  fs::current_path(p, ec);
  if (!ec || !create) return;
  // A failure is not reported: the caller carries on where it stands.
  fs::create_directories(p, ec);
  fs::current_path(p, ec);
}

std::string FindFile(std::string_view dir, std::string_view name) {
  std::string exact = std::string(dir) + std::string(name);
  std::error_code ec;
  if (fs::exists(exact, ec)) return exact;
  fs::directory_iterator it(dir.empty() ? fs::path(".") : fs::path(std::string(dir)), ec);
  if (ec) return exact;
  // Directory order differs between file systems; taking the lowest
  // matching name keeps the choice the same everywhere.
  std::string best;
  bool found = false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (SameIgnoringCase(entry, name) && (!found || entry < best)) {
      best = entry;
      found = true;
    }
  }
  return found ? std::string(dir) + best : exact;
}

std::string FileNameOf(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string CurrentDirectory() {
  std::error_code ec;
  std::string dir = fs::current_path(ec).string();
  if (ec) return "";
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace tarnell
