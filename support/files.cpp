// File tests, names and directories. "/" is the separator and there are no
// drives: a path is absolute or relative to the current directory. BBS
// packages on this system write their drop files in lower case and sysops
// unpack doors in any case, so FindFile matches names without regard to case.
// None of these routines reports an error; the callers decide what a missing
// file means. Copying lives in copy_file.cpp.
#include "support/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace tarnell {

namespace {

constexpr size_t kFileNameMax = 79;

bool IsUnsafeNameByte(unsigned char c) {
  if (c < 32 || c >= 127) return true;
  switch (c) {
    case '"':
    case '*':
    case '+':
    case ',':
    case '\\':
    case ';':
    case '<':
    case '=':
    case '>':
    case '?':
    case '[':
    case ']':
    case '|':
      return true;
    default:
      return false;
  }
}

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

// Makes p and, when its parent is missing, the parent first (mkdir -p).
// Never changes the current directory, so a relative path is made where the
// caller stands rather than inside a parent that was just made.
void MakeDirectories(const std::string& p) {
  if (p.empty() || ::mkdir(p.c_str(), 0777) == 0 || errno != ENOENT) return;
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return;  // no parent to make
  MakeDirectories(slash == 0 ? std::string("/") : p.substr(0, slash));
  ::mkdir(p.c_str(), 0777);
}

}  // namespace

bool FileExists(std::string_view name) {
  if (name.empty()) return false;
  std::string path(name);
  // Non-blocking, so that a FIFO answers at once instead of waiting for a
  // writer; a directory opens on this system but is not a file.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st {};
  bool file = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  ::close(fd);
  return file;
}

void EraseFile(std::string_view name) {
  std::string path(name);
  ::unlink(path.c_str());
}

std::string CleanFileName(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, kFileNameMax)) {
    if (!IsUnsafeNameByte(static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

void EnterDirectory(std::string_view path, bool create) {
  std::string p = CleanFileName(path);
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  if (::chdir(p.c_str()) == 0 || !create) return;
  MakeDirectories(p);
  // A failure is not reported: the caller carries on where it stands.
  [[maybe_unused]] int rc = ::chdir(p.c_str());
}

std::string FindFile(std::string_view dir, std::string_view name) {
  std::string exact = std::string(dir) + std::string(name);
  if (::access(exact.c_str(), F_OK) == 0) return exact;
  std::string where = dir.empty() ? std::string(".") : std::string(dir);
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(where.c_str()), ::closedir);
  if (!d) return exact;
  // Directory order differs between file systems; taking the lowest
  // matching name keeps the choice the same everywhere.
  std::string best;
  bool found = false;
  while (dirent* e = ::readdir(d.get())) {
    std::string_view entry(e->d_name);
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
  std::unique_ptr<char, void (*)(void*)> cwd(::getcwd(nullptr, 0), std::free);
  if (!cwd) return "";
  std::string dir(cwd.get());
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace tarnell
