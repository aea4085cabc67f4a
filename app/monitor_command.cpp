#include "app/monitor_command.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "console/curses_terminal.h"
#include "console/screen.h"
#include "door/monitor_protocol.h"
#include "door/monitor_socket.h"
#include "support/clock_text.h"
#include "support/signals.h"
#include "support/text.h"

namespace quillan {

using namespace tarnell;

namespace {

constexpr uint8_t kDetachKey = 0x1D;  // Ctrl-]
// The wait is per door and List asks them one after another, so three silent doors hold the
// listing up for about six seconds.
constexpr int kAnswerWaitMs = 2000;
constexpr std::string_view kSuffix = ".sock";
constexpr const char* kClosed = "The door closed the connection.";
constexpr const char* kNotUnderstood = "The door sent what this monitor does not understand.";

void Say(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void Complain(const std::string& text) {
  std::fputs(("quillan monitor: " + text + "\n").c_str(), stderr);
}

// The socket of a node as the listing names it: "3" or "local-1234".
std::optional<std::string> SocketFileOf(const std::string& node) {
  // The result becomes part of a path, so only digits, or "local-" and at least one digit, get
  // through; no slash or dot from the command line can reach it.
  if (node.empty() || node.size() > 32) return std::nullopt;
  bool digits = std::all_of(node.begin(), node.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits) return MonitorSocketName(false, TextToNumber(node));
  if (node.rfind("local-", 0) == 0 && node.size() > 6 &&
      std::all_of(node.begin() + 6, node.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return node + std::string(kSuffix);
  return std::nullopt;
}

// The name must end in kSuffix, which List has checked: "node3.sock" gives "3", and
// "local-1234.sock" gives "local-1234".
std::string NodeOfSocketFile(const std::string& file) {
  std::string stem = file.substr(0, file.size() - kSuffix.size());
  if (stem.rfind("node", 0) == 0) return stem.substr(4);
  return stem;
}

int Connect(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // An equal length is refused too, since the terminating zero needs the last byte.
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // close may change errno, so the reason connect failed is kept across it.
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// send may take only part of the bytes, so the rest is offered again. MSG_NOSIGNAL turns a closed
// peer into a plain false; SIGPIPE could otherwise kill the monitor before it restores the
// terminal.
bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads what is there into the reader; false at the end of the stream.
bool ReadInto(int fd, FrameReader& reader) {
  char buf[4096];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  // An interrupted read counts as success with nothing added; the caller simply waits again.
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) return false;
  reader.Append(std::string_view(buf, static_cast<size_t>(n)));
  return true;
}

// Waits for the first frame of the door's answer, at most ms.
std::optional<MonitorFrame> FirstFrame(int fd, FrameReader& reader, int ms) {
  SystemClock clock;
  // A fixed deadline on the monotonic clock: neither interrupted waits nor an answer arriving in
  // pieces can stretch the time allowed. Bytes after the first frame stay in the reader for the
  // caller.
  int64_t deadline = clock.MonotonicMs() + ms;
  for (;;) {
    if (auto f = reader.Next()) return f;
    if (reader.Malformed()) return std::nullopt;
    int64_t left = deadline - clock.MonotonicMs();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    if (!ReadInto(fd, reader)) return std::nullopt;
  }
}

// The runtime directory, or nothing (and the reason said) when it exists but
// is not private: a socket there could be anyone's, and would get the
// sysop's keys.
std::optional<std::string> CheckedDir() {
  std::string dir = MonitorRuntimeDir();
  if (access(dir.c_str(), F_OK) != 0) return dir;  // no door has made it yet
  if (std::string problem = CheckRuntimeDir(dir, false); !problem.empty()) {
    Complain(problem);
    return std::nullopt;
  }
  return dir;
}

int List() {
  auto dir = CheckedDir();
  if (!dir) return 1;
  // A directory no door has made yet lists no doors.
  std::vector<std::string> files;
  if (DIR* d = opendir(dir->c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() > kSuffix.size() && name.ends_with(kSuffix)) files.push_back(name);
    }
    closedir(d);
  }
  // Nodes in their numeric order, local calls after them.
  std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    std::string na = NodeOfSocketFile(a), nb = NodeOfSocketFile(b);
    bool la = na.rfind("local-", 0) == 0, lb = nb.rfind("local-", 0) == 0;
    // When just one is local, a goes first exactly if b is the local one. Otherwise the shorter
    // name goes first, which puts "3" before "12" without converting either.
    if (la != lb) return lb;
    if (na.size() != nb.size()) return na.size() < nb.size();
    return na < nb;
  });
  std::vector<std::string> rows;
  for (const std::string& file : files) {
    int fd = Connect(*dir + "/" + file);
    if (fd < 0) continue;  // left by a door that was killed
    std::string row = PadRight(NodeOfSocketFile(file), ' ', 13);
    FrameReader reader;
    std::optional<MonitorStatus> status;
    // A door that connects but sends no readable status in time still gets a row, with "?" for its
    // caller.
    if (SendAll(fd, EncodeHello('L')))
      if (auto f = FirstFrame(fd, reader, kAnswerWaitMs); f && f->type == MonitorMsg::kStatus)
        status = DecodeStatus(f->payload);
    close(fd);
    if (status)
      row += PadRight(status->user, ' ', 26) + DurationText(status->secondsLeft) + "   " +
             status->activity;
    else
      row += PadRight("?", ' ', 26) + "?          (not answering)";
    rows.push_back(row);
  }
  if (rows.empty()) {
    Say("No doors are running.");
    return 0;
  }
  Say("Node         User                      Left       Doing");
  for (const std::string& row : rows) Say(row);
  return 0;
}

// The keys waiting on the terminal as frames for the door; false once the
// sysop asked to detach.
bool TakeKeys(CursesTerminal& terminal, std::string& keys) {
  while (terminal.KeyPressed()) {
    uint8_t k = terminal.ReadKey();
    if (k == kDetachKey) return false;
    keys.push_back(static_cast<char>(k));
    // A 0 announces an extended key, whose second byte is read at once. The pair stays together,
    // and a second byte equal to kDetachKey does not detach.
    if (k == 0) keys.push_back(static_cast<char>(terminal.ReadKey()));
  }
  return true;
}

// With a limit of 4, the bytes a b c 0 x would go out as "a b c" and "0 x". The limit must be at
// least 2, or a 0 at the front would leave an empty frame and no progress.
std::string KeyFrames(const std::string& keys) {
  std::string out;
  for (size_t at = 0; at < keys.size();) {
    size_t n = std::min(kMaxKeysPayload, keys.size() - at);
    // An extended key is never split between frames.
    if (n < keys.size() - at && keys[at + n - 1] == 0) --n;
    out += EncodeFrame(MonitorMsg::kKeys, std::string_view(keys).substr(at, n));
    at += n;
  }
  return out;
}

// Puts the frames read so far on the screen; true, with the reason in
// ending, once the door ended the view or sent what is no frame of ours.
bool FramesEnded(FrameReader& reader, Screen& screen, std::string& ending) {
  while (auto f = reader.Next()) {
    if (f->type == MonitorMsg::kCells && ApplyCells(f->payload, screen)) continue;
    if (f->type == MonitorMsg::kStatus) continue;
    ending = f->type == MonitorMsg::kEnd ? f->payload : kNotUnderstood;
    return true;
  }
  if (!reader.Malformed()) return false;
  ending = kNotUnderstood;
  return true;
}

int Attach(const std::string& node) {
  auto file = SocketFileOf(node);
  if (!file) {
    Complain("\"" + node + "\" is no node; the listing (quillan monitor) shows the names.");
    return 1;
  }
  auto dir = CheckedDir();
  if (!dir) return 1;
  int fd = Connect(*dir + "/" + *file);
  if (fd < 0) {
    Complain("no door is running on node " + node + ".");
    return 1;
  }
  FrameReader reader;
  std::optional<MonitorFrame> first;
  if (SendAll(fd, EncodeHello('A'))) first = FirstFrame(fd, reader, kAnswerWaitMs);
  if (!first || first->type != MonitorMsg::kStatus) {
    close(fd);
    if (first && first->type == MonitorMsg::kEnd)
      Complain("node " + node + ": " + first->payload);
    else
      Complain("the door on node " + node + " did not let this monitor in.");
    return 1;
  }
  std::optional<MonitorStatus> status = DecodeStatus(first->payload);
  auto terminal = CursesTerminal::Open("/dev/tty");
  if (!terminal) {
    close(fd);
    Complain("it needs a terminal to show the node on.");
    return 1;
  }
  terminal->SetFooter(" Node " + node + (status ? "  " + status->user : std::string()) +
                      "  -  Ctrl-] detaches, the call goes on ");
  Screen screen;
  std::string ending;  // why the monitor stopped, for the line after it
  bool detached = false;
  for (;;) {
    if (FramesEnded(reader, screen, ending)) break;
    terminal->Present(screen);
    pollfd fds[3] = {
        {fd, POLLIN, 0}, {terminal->InputFd(), POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}};
    nfds_t n = SignalWakeFd() >= 0 ? 3 : 2;
    if (!terminal->KeyPressed()) poll(fds, n, -1);
    if (PendingSignal() != DoorSignal::kNone) {
      detached = true;  // the monitor's own terminal went away, or it was told to stop
      break;
    }
    std::string keys;
    if (!TakeKeys(*terminal, keys)) {
      detached = true;
      break;
    }
    if (!keys.empty() && !SendAll(fd, KeyFrames(keys))) {
      ending = kClosed;
      break;
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !ReadInto(fd, reader)) {
      ending = kClosed;  // without an end message: the door was killed
      break;
    }
  }
  terminal->Present(screen);
  terminal->Shutdown();
  close(fd);
  if (detached)
    Say("Detached from node " + node + "; the call goes on.");
  else
    Say("Node " + node + ": " + ending);
  return 0;
}

}  // namespace

// Exit codes: 0 for a listing or a finished session, 1 when either could not start, 2 for wrong
// usage.
int RunMonitorCommand(const std::vector<std::string>& args) {
  if (args.size() == 1) return List();
  if (args.size() == 2) return Attach(args[1]);
  Complain("usage: quillan monitor [NODE]");
  return 2;
}

}  // namespace quillan
