// The sysop's record: where the door's lines for the sysop alone ("No
// Carrier.", a malformed drop file, the line that could not be opened) are
// kept beside the local screen, so a sysop whose door ran headless can read
// why a node's call ended. Chosen once at the start of the call, in this
// order, and then kept:
//
//   1. the file TARNELL_LOG names, when it opens for appending;
//   2. standard error, when it is a file or a pipe (a BBS that keeps the
//      door's standard error in a log of its own) that is not the caller's
//      line: "quillan: node 3: No Carrier.";
//   3. syslog, when its socket (/dev/log) takes a datagram: ident quillan,
//      user.notice;
//   4. quillan.log in the node directory, appended.
//
// A file gets one line per event with the date, the time and the node
// ("2026-12-21 09:35:20 quillan[4711]: node 3: No Carrier."); it is opened
// close-on-exec and written a line at a time, so doors on several nodes may
// share one. Syslog and the files get a first line naming the record. A
// door that can write nowhere says so once on standard error, unless that
// is the caller's line. Nothing here ever writes to the caller's line.
#pragma once

#include <string>
#include <string_view>

#include "support/clock.h"
#include "support/result.h"
#include "support/unique_fd.h"

namespace tarnell {

class SysopRecord {
 public:
  enum class Kind { kNone, kLogFile, kStandardError, kSyslog, kNodeLog };

  // Where the record is looked for; tests point them elsewhere.
  struct Places {
    const char* logSetting = nullptr;  // TARNELL_LOG, or null
    int stderrFd = 2;
    // The syslog socket: /dev/log, or log in the directory TARNELL_DEV_DIR
    // names (a chroot's /dev, or a test's directory without one).
    std::string syslogSocket = "/dev/log";
    // The directory whose quillan.log is the last choice when Choose is
    // never told the node directory (the directory the door started in).
    std::string startDirectory;
  };
  // The places of a real door: TARNELL_LOG, TARNELL_DEV_DIR, standard
  // error.
  static Places FromEnvironment(std::string startDirectory);

  explicit SysopRecord(Places places) : places_(std::move(places)) {}

  // Chooses the record once; later calls change nothing. nodeDirectory
  // ("" or ending in "/") holds quillan.log. now stamps the first line.
  void Choose(const std::string& nodeDirectory, const LocalTime& now);
  Kind kind() const { return kind_; }
  // "syslog", "standard error", or the file's path; "" for none.
  const std::string& Where() const { return where_; }
  // One line: node is "node 3: " or "". Chooses first (with the start
  // directory) when Choose has not run. A line is cut to 1024 bytes.
  void Write(std::string_view node, std::string_view text, const LocalTime& now);

 private:
  // The reason is the sysop's to read: the path (or socket) and what failed.
  Result<> OpenLog(const std::string& path, bool followLinks);
  Result<> OpenSyslog();
  bool StderrIsALog() const;
  void Send(std::string_view node, std::string_view text, const LocalTime& now);

  Places places_;
  bool chosen_ = false;
  Kind kind_ = Kind::kNone;
  std::string where_;
  UniqueFd fd_;  // the log file or the syslog socket
};

}  // namespace tarnell
