#include "door/sysop_record.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "door/last_words.h"
#include "support/text.h"

namespace tarnell {
namespace {

constexpr size_t kMaxLine = 1024;

std::string Stamp(const LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

// RFC 3164's header, as the C library's syslog() writes it to the local
// socket: priority (user.notice), the local time, the tag with the pid.
std::string SyslogHeader(const LocalTime& t) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* month = kMonths[(t.month >= 1 && t.month <= 12 ? t.month : 1) - 1];
  char buf[64];
  std::snprintf(buf, sizeof buf, "<13>%s %2d %02d:%02d:%02d quillan[%d]: ", month, t.day, t.hour,
                t.minute, t.second, static_cast<int>(getpid()));
  return buf;
}

bool SameObject(int a, int b) {
  struct stat x {
  }, y{};
  return fstat(a, &x) == 0 && fstat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

}  // namespace

SysopRecord::Places SysopRecord::FromEnvironment(std::string startDirectory) {
  Places p;
  p.logSetting = std::getenv("TARNELL_LOG");
  const char* dev = std::getenv("TARNELL_DEV_DIR");
  if (dev && *dev) p.syslogSocket = std::string(dev) + "/log";
  p.startDirectory = std::move(startDirectory);
  return p;
}

Result<> SysopRecord::OpenLog(const std::string& path, bool followLinks) {
  int flags =
      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW);
  UniqueFd fd(open(path.c_str(), flags, 0640));
  struct stat st {};
  if (!fd || fstat(fd.get(), &st) != 0) return Failed(path + ": " + std::strerror(errno));
  // The node directory's log must be a file; a log the sysop names may be
  // a FIFO or a device too (a logger reading it), never a directory.
  if (!S_ISREG(st.st_mode) && (!followLinks || S_ISDIR(st.st_mode)))
    return Failed(path + ": no regular file");
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  fd_ = std::move(fd);
  where_ = path;
  return {};
}

Result<> SysopRecord::OpenSyslog() {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (places_.syslogSocket.size() >= sizeof addr.sun_path)
    return Failed(places_.syslogSocket + ": name too long");
  std::memcpy(addr.sun_path, places_.syslogSocket.c_str(), places_.syslogSocket.size() + 1);
  UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd || connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return Failed(places_.syslogSocket + ": " + std::strerror(errno));
  fd_ = std::move(fd);
  where_ = "syslog";
  return {};
}

bool SysopRecord::StderrIsALog() const {
  struct stat st {};
  if (fstat(places_.stderrFd, &st) != 0) return false;
  if (S_ISREG(st.st_mode)) return true;
  // A pipe that is also standard input or output may be the caller's line.
  return S_ISFIFO(st.st_mode) && !SameObject(places_.stderrFd, 0) &&
         !SameObject(places_.stderrFd, 1);
}

void SysopRecord::Choose(const std::string& nodeDirectory, const LocalTime& now) {
  if (chosen_) return;
  chosen_ = true;
  std::string tried;
  if (places_.logSetting && *places_.logSetting) {
    if (Result<> named = OpenLog(places_.logSetting, true))
      kind_ = Kind::kLogFile;
    else
      tried = "TARNELL_LOG names " + named.error();
  }
  std::string reasons = tried;
  auto note = [&](const std::string& r) { reasons += (reasons.empty() ? "" : "; ") + r; };
  if (kind_ == Kind::kNone && StderrIsALog()) {
    kind_ = Kind::kStandardError;
    where_ = "standard error";
  }
  if (kind_ == Kind::kNone) note("standard error is no file or pipe");
  if (kind_ == Kind::kNone) {
    if (Result<> syslog = OpenSyslog())
      kind_ = Kind::kSyslog;
    else
      note(syslog.error());
  }
  std::string dir = nodeDirectory.empty() ? places_.startDirectory : nodeDirectory;
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  if (kind_ == Kind::kNone) {
    if (Result<> nodeLog = OpenLog(dir + "quillan.log", false))
      kind_ = Kind::kNodeLog;
    else
      note(nodeLog.error());
  }
  if (kind_ == Kind::kNone) {
    if (!IsCallersLine(places_.stderrFd, -1))
      WriteLine(places_.stderrFd,
                "quillan: the sysop's lines can be written nowhere: " + reasons + ".");
    return;
  }
  // Said once, where the lines go; standard error is the BBS's own log and
  // gets only what went wrong.
  std::string said = "Sysop lines go to " + where_ + ".";
  if (!tried.empty()) said = tried + "; sysop lines go to " + where_ + ".";
  if (kind_ != Kind::kStandardError || !tried.empty()) Send("", said, now);
}

void SysopRecord::Write(std::string_view node, std::string_view text, const LocalTime& now) {
  if (!chosen_) Choose("", now);
  Send(node, text, now);
}

void SysopRecord::Send(std::string_view node, std::string_view text, const LocalTime& now) {
  std::string line = std::string(node) + std::string(text.substr(0, kMaxLine));
  switch (kind_) {
    case Kind::kNone:
      return;
    case Kind::kStandardError:
      WriteLine(places_.stderrFd, "quillan: " + line);
      return;
    case Kind::kLogFile:
    case Kind::kNodeLog: {
      std::string whole = Stamp(now) + " quillan[" + NumberText(getpid()) + "]: " + line + "\n";
      // One write: O_APPEND keeps lines of several doors whole.
      [[maybe_unused]] ssize_t n = write(fd_.get(), whole.data(), whole.size());
      return;
    }
    case Kind::kSyslog: {
      std::string datagram = SyslogHeader(now) + line;
      // Never waits: a syslog that cannot keep up loses a line, the call
      // goes on. One that restarted is connected to again.
      if (send(fd_.get(), datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0 &&
          (errno == ECONNREFUSED || errno == ENOTCONN)) {
        fd_ = UniqueFd();
        if (OpenSyslog())
          send(fd_.get(), datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      }
      return;
    }
  }
}

}  // namespace tarnell
