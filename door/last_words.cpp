/*
 * Builds the door's closing message, writes lines to a descriptor and tells whether a descriptor
 * is the caller's line. The message grows in layers: node, program prefix, reason, exit code. The
 * line test compares what the descriptors refer to, not their numbers.
 */
#include "door/last_words.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "door/stdio_line.h"
#include "support/text.h"

namespace tarnell {
namespace {

// The same device (a terminal, a serial port) or the same file or socket.
bool SameObject(const struct stat& a, const struct stat& b) {
  // Device nodes with different inodes still match when they carry the same device number.
  if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string DefaultReason(int code) {
  if (code == 0) return "The call has ended.";
  return "The door ended with DOS error " + NumberText(code) + ".";
}

}  // namespace

std::string NodePrefix(const Door& door) {
  return door.call.nodeNumber > 0 ? "node " + NumberText(door.call.nodeNumber) + ": " : "";
}

std::string StderrPrefix(const Door& door) {
  return "quillan: " + NodePrefix(door);
}

std::string LastWordsText(const DoorExit& end) {
  // An empty reason with code 5 gives "The door ended with DOS error 5. Exit code 5."
  std::string why = end.reason.empty() ? DefaultReason(end.code) : end.reason;
  return why + " Exit code " + NumberText(end.code) + ".";
}

std::string LastWordsLine(const Door& door, const DoorExit& end) {
  return StderrPrefix(door) + LastWordsText(end);
}

bool IsCallersLine(int fd, int lineFd) {
  struct stat mine {};
  if (fstat(fd, &mine) != 0) return false;
  struct stat line {};
  // An open line settles the answer; the environment and standard input count only while lineFd is
  // negative.
  if (lineFd >= 0) return fstat(lineFd, &line) == 0 && SameObject(mine, line);
  const char* device = std::getenv("TARNELL_LINE");
  if (LineNamesDevice(device)) return stat(device, &line) == 0 && SameObject(mine, line);
  return fstat(0, &line) == 0 && SameObject(mine, line);
}

void WriteLine(int fd, std::string_view line) {
  std::string text(line);
  text += '\n';
  std::string_view rest(text);
  while (!rest.empty()) {
    ssize_t n = write(fd, rest.data(), rest.size());
    // An interrupted write is tried again with the same rest; any other failure drops what
    // remains.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace tarnell
