/*
 * Answers the words after the program name before a call starts, and returns either an exit code
 * or nothing, in which case the call or the monitor goes on. AnswerCommandLine hands check and
 * fetch to their own functions, which share one reader for their words, and scans other words for
 * options. Two notions of the program's place are kept apart: the path as started finds the issue,
 * while /proc/self/exe, with links followed, finds installed files such as the guide and
 * quillan-fetch. A fetch that starts well never returns here, because execv replaces the process.
 */
#include "app/command_line.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/issue_check.h"
#include "app/menu.h"
#include "door/drop_file.h"
#include "support/files.h"

#ifndef QUILLAN_DOC_DIR
// Must be a string literal without a trailing slash, because the file name is joined to it at
// compile time as an adjacent literal. The same holds for the directory below.
#define QUILLAN_DOC_DIR "/usr/local/share/doc/quillan"
#endif
#ifndef QUILLAN_LIBEXEC_DIR
#define QUILLAN_LIBEXEC_DIR "/usr/local/libexec/quillan"
#endif

namespace quillan {
namespace {

#ifdef QUILLAN_PROJECT_VERSION
// Stops the compile when the build passes a version other than the one --version prints; without
// the macro nothing is compared.
static_assert(kVersion == QUILLAN_PROJECT_VERSION, "the build's version and the door's differ");
#endif

constexpr const char* kHint = "Try 'quillan --help' for more information.\n";

// Words shorter than two characters are safe here, as compare stops at the end of the word. A
// single dash does not count: "-x" passes as a plain word, while "--" alone is an option.
bool IsOption(const std::string& word) {
  return word.compare(0, 2, "--") == 0;
}

// The sysop guide beside the running program's installation (bin/ next to
// share/doc/quillan/, as both the install and the package lay it out), else
// where the build's install prefix puts it.
std::string SysopGuide() {
  char exe[PATH_MAX];
  // readlink writes no terminating null, so the string is built from the returned length. It gives
  // -1 on failure, and the built-in path is used then.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string dir(exe, static_cast<size_t>(n));
    dir.erase(dir.find_last_of('/'));
    if (dir.size() >= 4 && dir.compare(dir.size() - 4, 4, "/bin") == 0) {
      // For example, /opt/q/bin/quillan is cut to /opt/q/bin, then to /opt/q, and gives
      // /opt/q/share/doc/quillan/sysop.md.
      std::string guide = dir.substr(0, dir.size() - 4) + "/share/doc/quillan/sysop.md";
      if (access(guide.c_str(), R_OK) == 0) return guide;
    }
  }
  // Returned without a look at the disk, so the help names this path even when no guide stands
  // there.
  return QUILLAN_DOC_DIR "/sysop.md";
}

// Returns the exit code for a usage error, so that callers can pass the result straight on.
int Refuse(std::FILE* err, const std::string& line) {
  std::fprintf(err, "quillan: %s\n%s", line.c_str(), kHint);
  return 2;
}

// The directory the door would read its issue from when started under this
// path: the program's own directory, the link's rather than its target's.
std::string ProgramDirectory(const std::string& argv0) {
  std::string path =
      tarnell::ResolveProgramPath(argv0, tarnell::CurrentDirectory(), std::getenv("PATH"));
  size_t slash = path.find_last_of('/');
  // The slash is kept, so "/bbs/door/quillan" gives "/bbs/door/" and a program in the root gives
  // "/". A path without a slash means the current directory.
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// The directory of the running program itself (links followed), or "".
std::string OwnDirectory() {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  std::string dir(exe, static_cast<size_t>(n));
  // Unlike ProgramDirectory, this leaves no slash at the end.
  return dir.substr(0, dir.find_last_of('/'));
}

// quillan-fetch: beside this program in a build tree, else in libexec/
// beside bin/ (an install under any prefix, the package), else where the
// build's install prefix puts it.
std::string FetchProgram() {
  std::string own = OwnDirectory();
  std::vector<std::string> places;
  if (!own.empty()) {
    places.push_back(own + "/quillan-fetch");
    // An own directory of /usr/local/bin adds /usr/local/libexec/quillan/quillan-fetch as the
    // second place.
    if (own.size() >= 4 && own.compare(own.size() - 4, 4, "/bin") == 0)
      places.push_back(own.substr(0, own.size() - 4) + "/libexec/quillan/quillan-fetch");
  }
  places.push_back(QUILLAN_LIBEXEC_DIR "/quillan-fetch");
  // The order of the list is the order of preference: the first place this user may execute wins,
  // so a build tree uses its own quillan-fetch before an installed one.
  for (const std::string& p : places)
    if (access(p.c_str(), X_OK) == 0) return p;
  return "";
}

// The words after `check` or `fetch`: --quiet, --help, and at most one door
// directory (the program's own when none is named).
struct DoorDirWords {
  bool help = false;
  bool quiet = false;
  // Kept apart from dir because an empty word also counts as a named directory. RunIssueCheck
  // needs the difference too: only for a default directory does it replace the table with one line
  // when no issue is there.
  bool dirGiven = false;
  // Complete only when help is false and refused is empty, since the reader returns early in those
  // cases.
  std::string dir;
  std::string refused;  // why the words cannot be taken; empty when they can
};

DoorDirWords ReadDoorDirWords(const std::vector<std::string>& args, const std::string& command) {
  DoorDirWords w;
  // Words 0 and 1 are the program and the command. The first deciding word ends the reading:
  // "--help --bad" shows the help, "--bad --help" is refused.
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      w.help = true;
      return w;
    }
    if (a == "--quiet") {
      w.quiet = true;
    } else if (IsOption(a)) {
      w.refused = "unknown option '" + a + "'";
      return w;
    } else if (w.dirGiven) {
      w.refused = command + " takes one door directory, not also '" + a + "'";
      return w;
    } else {
      w.dir = a;
      w.dirGiven = true;
    }
  }
  // Worked out last, so the search for the program is made only when the words were good and named
  // no directory.
  if (!w.dirGiven) w.dir = ProgramDirectory(args.empty() ? "quillan" : args[0]);
  return w;
}

int Check(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  DoorDirWords w = ReadDoorDirWords(args, "check");
  if (w.help) {
    std::fputs(HelpText().c_str(), out);
    return 0;
  }
  if (!w.refused.empty()) return Refuse(err, w.refused);
  // The exit code is 0 without problems and 1 with them; warnings alone leave it 0. The whole
  // report goes to out, and err gets only refusals.
  return RunIssueCheck(w.dir, w.quiet, out, w.dirGiven);
}

// `quillan fetch`: the words are checked here as check's are, the door
// directory found the same way, and quillan-fetch then runs in this
// process's place (so its exit code is the command's). The door itself
// never loads what fetching needs.
int Fetch(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  DoorDirWords w = ReadDoorDirWords(args, "fetch");
  if (w.help) {
    std::fputs(HelpText().c_str(), out);
    return 0;
  }
  if (!w.refused.empty()) return Refuse(err, w.refused);
  // This becomes the new program's argv[0]; the path that is really started goes to execv
  // separately.
  std::vector<std::string> words = {"quillan-fetch"};
  if (w.quiet) words.push_back("--quiet");
  // Passed even when the user named none, so quillan-fetch gets the default that check would use.
  words.push_back(w.dir);
  std::string program = FetchProgram();
  if (program.empty()) {
    std::fprintf(err,
                 "quillan: quillan-fetch, which makes the issue from the feeds, is not "
                 "installed (looked beside quillan and in " QUILLAN_LIBEXEC_DIR ")\n");
    return 1;
  }
  std::vector<char*> argv;
  // These pointers lead into the strings of words, which must stay alive and unchanged until
  // execv. The list has to end in a null pointer.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // execv discards whatever stdio still holds in its buffers, so both streams are written out
  // first.
  std::fflush(out);
  std::fflush(err);
  execv(program.c_str(), argv.data());
  // Reached only when execv failed, as it does not return otherwise.
  std::fprintf(err, "quillan: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
  return 1;
}

// The variables the door reads, for --help.
std::string EnvironmentHelp() {
  // A raw string: line breaks and columns are printed as they stand here.
  return R"(Environment:
  BBSDEV_DRP      the call's BBSDEV.DRP, looked at before the node directory
  TARNELL_LINE    a device (serial port or pty) to open as the caller's line
                  instead of standard input and output; stdio or socket:
                  which of the two is the line when the drop file names a
                  socket and standard input and output are a terminal too
  TARNELL_TELNET  off, no or 0: a TCP socket as the line is taken raw, without
                  the telnet layer; on, yes or 1: telnet even when the far
                  end answers none of the door's requests (else the line is
                  raw after two seconds without an answer)
  TARNELL_ZMODEM_WINDOW
                  bytes (or 64K; at least 4096) a ZMODEM download may have on
                  its way beyond what the receiver has confirmed
  TARNELL_UTF8    on, yes, 1, utf8 or utf-8: every caller's terminal speaks
                  UTF-8; off (any other value): code page 437; unset, empty
                  or auto: found out per call
  TARNELL_LOG     a file for the lines meant for the sysop (else standard
                  error when it is a log, syslog, or quillan.log in the node
                  directory)
  TARNELL_DEV_DIR where syslog's socket log is looked for instead of /dev
  XDG_RUNTIME_DIR where the running doors' monitor sockets lie (else
                  /tmp/quillan-UID)
  PATH            where zip, which packs the issue, is found
  QUILLAN_FEED_TIMEOUT
                  seconds one feed may take in quillan fetch (default 30)
  http_proxy, https_proxy, no_proxy
                  the proxy quillan fetch goes through, as curl takes them
  LANG, LC_ALL    the character set of the sysop's terminal
  TZ              the day the archive is named after
  WWIV_INSTANCE   the node of a CHAIN.TXT call
  WCIRQID, WCBASEID
                  read as DOS set-ups export them; no effect here
)";
}

}  // namespace

std::string HelpText() {
  // Made a std::string first, because two literals or pointers cannot be joined with +.
  return std::string(R"(Usage: quillan [LOCAL | DROP_FILE | NODE_DIRECTORY]
       quillan check [--quiet] [DOOR_DIR]
       quillan fetch [--quiet] [DOOR_DIR]
       quillan monitor [NODE]
       quillan --help | --version

Quillan is a BBS door: it serves the day's issue of Ledgerly to one caller.

Starting a call (the BBS starts the door in the node directory):
  quillan                 the drop file in the current directory, the node
                          directory: DOOR.SYS, DOOR32.SYS, BBSDEV.DRP,
                          DORINFO1.DEF (or the one DORINFOx.DEF), CHAIN.TXT,
                          in that order and any case
  quillan DROP_FILE       that drop file (its name in any case), read as its
                          name says, an unknown name as DOOR.SYS; its
                          directory is the node directory
  quillan NODE_DIRECTORY  the drop file in that directory
  quillan LOCAL           a test call at this terminal, without a drop file
The caller's line is standard input and output (a terminal, a pipe or a TCP
socket), the socket that DOOR32.SYS or BBSDEV.DRP hands over, or the device
TARNELL_LINE names. The issue is read from the door's own directory: the
directory of the program as started, so a symbolic link to quillan in a door
directory makes that the door's directory.

Other commands:
  quillan check [--quiet] [DOOR_DIR]
                          checks the day's issue in DOOR_DIR (default: the
                          program's directory) as the door will read it and
                          prints a table; exit 1 when a caller would meet a
                          missing or unreadable file; --quiet prints only what
                          is wrong
  quillan fetch [--quiet] [DOOR_DIR]
                          builds the day's issue in DOOR_DIR (default: the
                          program's directory) from the news feeds its
                          QUILLAN.FEEDS lists; exit 1 when a section was kept
                          as it was, 2 for a bad feed list; --quiet prints
                          only problems (for cron)
  quillan monitor         lists the doors of this user that are running
  quillan monitor NODE    watches node NODE's screen (or local-PID as listed)
                          and types as the sysop; Ctrl-] leaves the call alone
  -h, --help              shows this text
  --version               shows the version

)") + EnvironmentHelp() +
         R"(
Exit codes: 0 every ordinary end; 2 no drop file could be read; 106 a
malformed number in QUILLAN.CFG or a malformed drop file; 2, 3, 4, 5, 31, 101
a file the door must read or write failed.

The sysop guide: )" +
         SysopGuide() + R"(, and man quillan.
)";
}

std::string VersionText() {
  return std::string(kProductName) + " " + std::string(kVersion) + "\n";
}

std::optional<int> AnswerCommandLine(const std::vector<std::string>& args, std::FILE* out,
                                     std::FILE* err) {
  if (args.size() < 2) return std::nullopt;
  // Only the first word is taken as a command. A drop file or directory named check has to be
  // given as ./check.
  if (args[1] == "check") return Check(args, out, err);
  if (args[1] == "fetch") return Fetch(args, out, err);
  // The monitor reads its own words, but no option.
  bool monitor = args[1] == "monitor";
  // All words are scanned, so "quillan LOCAL --version" prints the version and starts no call. For
  // the monitor the scan begins after its own name.
  for (size_t i = monitor ? 2 : 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(HelpText().c_str(), out);
      return 0;
    }
    // After monitor, --version falls through to the refusal below.
    if (a == "--version" && !monitor) {
      std::fputs(VersionText().c_str(), out);
      return 0;
    }
    if (IsOption(a)) return Refuse(err, "unknown option '" + a + "'");
  }
  // Only plain words are left, including single-dash ones other than -h; judging them is up to the
  // call or the monitor.
  return std::nullopt;
}

}  // namespace quillan
