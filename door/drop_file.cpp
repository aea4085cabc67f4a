/*
 * Finds the call's drop file, reads it into door.call and door.term, and ends the door with a line
 * for the sysop when it is missing or malformed. LocateNodeDirectory settles the node directory
 * and perhaps a path; ReadDropFile comes after it, searches that directory if no path was set, and
 * picks a reader by file name. DropFileLines holds a file's lines for readers that ask by number,
 * while the DOOR.SYS reader takes them strictly in sequence. The code after a failure call counts
 * on that call not returning.
 */
#include "door/drop_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "door/call_wait.h"
#include "door/drop_file_lookup.h"
#include "door/last_words.h"
#include "door/text_file.h"
#include "support/clock_text.h"
#include "support/dos_error.h"
#include "support/files.h"
#include "support/text.h"

namespace tarnell {
namespace {

// The kinds looked for after DOOR.SYS, for the notice that none is there.
constexpr const char* kOtherKinds =
    "DOOR32.SYS, BBSDEV.DRP, DORINFO1.DEF (or DORINFOx.DEF) or CHAIN.TXT";

// An empty name stays empty, since adding a slash would turn "no directory" into the root.
std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  return dir;
}

// Numbers read from the file must be well formed; anything else ends the
// door with "invalid numeric format".
int32_t StrictNumber(TextFile& file, const std::string& path) {
  // No token counts as 0, not as an error; only a token that is there and malformed ends the door.
  auto token = file.ReadNumberToken();
  if (!token) return 0;
  if (!IsWellFormedNumber(*token)) EndDoor(kExitBadNumber, BadNumberText(path, file, *token));
  return TextToNumber(*token);
}

}  // namespace

// A name with a slash is never looked up in the path variable: it is absolute already or is joined
// to the start directory. A bare name is tried in each entry in turn, an empty entry meaning the
// current directory, so "/bin::/opt" tries "/bin", "." and "/opt".
std::string ResolveProgramPath(const std::string& argv0, const std::string& startDirectory,
                               const char* pathVariable) {
  if (argv0.find('/') != std::string::npos) {
    if (argv0.front() == '/') return argv0;
    return WithSlash(startDirectory) + argv0;
  }
  std::string path = pathVariable ? pathVariable : "";
  size_t start = 0;
  // The test is <= so that an empty variable, or one ending in a colon, still yields its last
  // empty entry.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir.assign(1, '.');
    std::string candidate = WithSlash(dir) + argv0;
    // A relative candidate is tested against the current directory but completed with the start
    // directory, so this must run while the two are the same, before LocateNodeDirectory moves to
    // the program's directory.
    if (access(candidate.c_str(), X_OK) == 0) {
      if (candidate.front() != '/') candidate = WithSlash(startDirectory) + candidate;
      return candidate;
    }
    start = end + 1;
  }
  // A name found nowhere goes back without a slash; LocateNodeDirectory then gets an empty program
  // directory and does not change to it.
  return argv0;
}

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The slash is kept. Without one, rfind gives npos, npos + 1 wraps to 0, and the result is empty.
std::string DirectoryOf(const std::string& path) {
  return path.substr(0, path.rfind('/') + 1);
}

// The BBSDEV.DRP of the environment, when it can be read.
std::string ReadableBbsDev(Door& door) {
  std::string path = BbsDevFromEnvironment(door.platform.startDirectory);
  return FileExists(path, door.files()) ? path : "";
}

// The lines on the door's own terminal, when it has one; whether they went.
bool TellTerminal(Door& door, const std::vector<std::string>& lines) {
  if (door.platform.plainTerminal < 0) return false;
  for (const std::string& line : lines) WriteLine(door.platform.plainTerminal, line);
  return true;
}

// For the sysop, before the call is known: the lines on the local screen,
// in the sysop's record and on the door's own terminal, then two seconds for
// whoever watches to read them.
void TellBeforeTheCall(Door& door, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) SysopLine(door, line);
  if (TellTerminal(door, lines))
    DelayMs(door.clock(), 2000);
  else
    SysopPause(door, 2000);
}

}  // namespace

// Relative names and the current directory must be resolved before the last step, which moves the
// process to the program's directory; after that they would mean another place.
void LocateNodeDirectory(Door& door, std::string_view parameter, bool local) {
  if (local) {
    // A test call works where the sysop started it and serves the issue of
    // the door's own directory, wherever that was.
    door.call.nodeWorkPath = CurrentDirectory();
  } else if (parameter.empty()) {
    std::string bbsDev = ReadableBbsDev(door);
    if (!bbsDev.empty()) {
      door.call.nodeWorkPath = DirectoryOf(bbsDev);
      door.call.dropFilePath = bbsDev;
    } else {
      // With nothing here the node path stays empty, and MissingDropFile reports the start
      // directory instead. A find sets only the directory: ReadDropFile repeats the search there,
      // and it is the one that reports several candidates.
      DropFileSearch here = FindDropFileIn("", door.files());
      if (here.path.empty() && here.ambiguous.empty()) return;
      door.call.nodeWorkPath = CurrentDirectory();
    }
  } else {
    std::string given(parameter);
    if (given.front() != '/') given = CurrentDirectory() + given;
    if (IsDirectory(given)) {
      door.call.nodeWorkPath = WithSlash(given);
      // The environment's file wins over whatever the given directory holds, yet the node path
      // remains the given directory.
      door.call.dropFilePath = ReadableBbsDev(door);
      if (door.call.dropFilePath.empty()) {
        DropFileSearch there = FindDropFileIn(door.call.nodeWorkPath, door.files());
        // If several candidates leave this empty, it stays empty on purpose: ReadDropFile then
        // searches again and lists their names.
        door.call.dropFilePath = there.path;
        // Nothing there: the reader names the directory it looked in.
        if (there.path.empty() && there.ambiguous.empty())
          door.call.dropFilePath = door.call.nodeWorkPath;
      }
    } else {
      // The BBS may write door.sys where the sysop typed DOOR.SYS.
      door.call.nodeWorkPath = DirectoryOf(given);
      door.call.dropFilePath = FindFile(door.call.nodeWorkPath, FileNameOf(given));
    }
  }
  std::string program = door.platform.programPath;
  size_t slash = program.rfind('/');
  std::string dir = slash == std::string::npos ? "" : program.substr(0, slash + 1);
  door.call.programDirectory = dir;
  if (!door.call.programDirectory.empty()) EnterDirectory(door.call.programDirectory, false);
}

// An empty tried means no particular path is to be named; searched adds the other kinds to the
// message, so it must be true only when they were looked for too.
void MissingDropFile(Door& door, const std::string& tried, bool searched) {
  std::string where = door.call.nodeWorkPath.empty() ? WithSlash(door.platform.startDirectory)
                                                     : door.call.nodeWorkPath;
  std::vector<std::string> lines = {"DOOR.SYS can not be found, if you want local mode include",
                                    "LOCAL on the command line."};
  if (searched) lines.push_back(std::string("Nor ") + kOtherKinds + ".");
  lines.push_back("");
  lines.push_back("This is what I have as the Node Work Path: " + where);
  if (!tried.empty()) lines.push_back("No drop file could be read at " + tried);
  TellBeforeTheCall(door, lines);
  EndDoor(kExitNoDropFile, "DOOR.SYS can not be found" +
                               (tried.empty() ? " in " + where : ": none readable at " + tried) +
                               (searched ? std::string("; nor ") + kOtherKinds : std::string()) +
                               ".");
}

// Running out of descriptors says nothing about the file, so it is sorted out first and not
// reported as a missing drop file. An oversized file is malformed; any other error counts as
// missing.
void UnreadableDropFile(Door& door, const std::string& path, int err, const std::string& tried,
                        bool searched) {
  if (err == EMFILE || err == ENFILE) EndWithFileError(path, err);
  if (err == EFBIG)
    MalformedDropFile(door, path,
                      "is larger than " + NumberText(kDropFileLimit / 1024) + " KiB, no drop file");
  MissingDropFile(door, tried, searched);
}

void MalformedDropFile(Door& door, const std::string& path, const std::string& what) {
  SysopLine(door, path + ": " + what);
  EndDoor(kExitBadNumber, path + ": " + what + ".");
}

DropFileLines::DropFileLines(Door& door, const std::string& path, int most, int least,
                             std::string_view format)
    : door_(door), path_(path) {
  auto opened = TextFile::Open(path, door.files(), kDropFileLimit);
  if (!opened) UnreadableDropFile(door, path, opened.error(), path);
  for (int n = 1; n <= most && !opened->Eof(); ++n) lines_.push_back(opened->ReadLine(255));
  if (Count() < least)
    MalformedDropFile(door, path,
                      "only " + NumberText(Count()) + " lines, " + std::string(format) +
                          " needs at least " + NumberText(least));
}

// Lines count from 1. A number out of range gives a static empty string, so the reference stays
// valid and readers need no check of their own for optional lines.
const std::string& DropFileLines::operator[](int n) const {
  static const std::string kNone;
  return n >= 1 && n <= Count() ? lines_[static_cast<size_t>(n - 1)] : kNone;
}

void DropFileLines::Broken(int n, const std::string& rule) const {
  MalformedDropFile(door_, path_, "line " + NumberText(n) + " " + rule);
}

int32_t DropFileLines::Number(int n) const {
  std::string_view text = TrimmedField((*this)[n]);
  if (!IsWellFormedNumber(text)) Broken(n, "is not a number");
  return TextToNumber(text);
}

// Digits only, no sign or blanks. The limit of 10 characters keeps the sum well inside 64 bits, so
// the range can be tested once at the end: "2147483647" passes, "2147483648" does not.
std::optional<int32_t> DecimalNumber(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(n);
}

// The result points into the caller's text, which must outlive it.
std::string_view TrimmedField(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

void ReadDropFile(Door& door) {
  // A named path is opened by its reader alone, which says what it tried
  // when that is no readable file (a directory included).
  std::string path = door.call.dropFilePath;
  std::string bbsDev = BbsDevFromEnvironment(door.platform.startDirectory);
  if (!bbsDev.empty() && path != bbsDev)
    SysopLine(door, "BBSDEV_DRP names " + bbsDev + ", which cannot be read: not used.");
  if (path.empty()) {
    DropFileSearch found = FindDropFileIn(door.call.nodeWorkPath, door.files());
    // Taking one of several at random could give this call another node's caller, so the door ends
    // instead.
    if (!found.ambiguous.empty()) {
      std::string names;
      for (const std::string& n : found.ambiguous) names += (names.empty() ? "" : ", ") + n;
      TellBeforeTheCall(
          door, {"Several DORINFOx.DEF and no DORINFO1.DEF in " + door.call.nodeWorkPath + ": " +
                 names + "; which is this call's cannot be told."});
      EndDoor(kExitNoDropFile, "Several DORINFOx.DEF and no DORINFO1.DEF in " +
                                   door.call.nodeWorkPath + ": " + names + ".");
    }
    path = found.path;
    if (path.empty()) MissingDropFile(door, bbsDev, true);
  }
  // The name alone decides, the contents are not looked at.
  switch (KindOfName(FileNameOf(path))) {
    case DropFileKind::kDoor32Sys:
      return ReadDoor32Sys(door, path);
    case DropFileKind::kBbsDev:
      return ReadBbsDevDrp(door, path);
    case DropFileKind::kDorInfo:
      return ReadDorInfoDef(door, path);
    case DropFileKind::kChainTxt:
      return ReadChainTxt(door, path);
    case DropFileKind::kDoorSys:
      return ReadDoorSysFile(door, path);
  }
}

// Looks for DOOR.SYS only, passing over dropFilePath and the other kinds.
void ReadDoorSys(Door& door) {
  ReadDoorSysFile(door, FindFile(door.call.nodeWorkPath, "DOOR.SYS"));
}

// The trailing numbers are the file's line numbers. Each read moves the file on, so unused lines
// must still be read; leaving one out shifts every later field.
void ReadDoorSysFile(Door& door, const std::string& path) {
  CallInfo& c = door.call;
  auto opened = TextFile::Open(path, door.files(), kDropFileLimit);
  // A directory named on the command line that holds no drop file comes
  // here by its name: every kind was looked for in it.
  if (!opened)
    UnreadableDropFile(door, path, opened.error(), door.call.dropFilePath.empty() ? "" : path,
                       IsDirectory(path));
  TextFile& f = *opened;
  door.term.localMode = false;
  auto line = [&f] { return f.ReadLine(255); };

  std::string port = line();  // 1
  // Only the fourth character decides: "COM1:" gives index 0, "COM8:" index 7, and "COM0:" or a
  // shorter line means a local call.
  if (port.size() >= 4 && port[3] >= '1' && port[3] <= '8') {
    c.portIndex = static_cast<uint8_t>(port[3] - '1');
  } else {
    door.term.localMode = true;
  }
  c.baudRate = TextToNumber(line());  // 2
  // A character takes ten bits on the line with its start and stop bits, so 38400 gives 3840.
  c.charsPerSecond = static_cast<uint16_t>(c.baudRate / 10);
  line();                                                     // 3
  c.nodeNumber = static_cast<uint8_t>(TextToNumber(line()));  // 4
  c.lockedRate = TextToNumber(line());                        // 5
  for (int i = 6; i <= 9; ++i) line();
  c.userName = Cut(DropFileText(line()), 25);  // 10
  for (int i = 11; i <= 14; ++i) line();
  // The security level, as the BBS wrote it, for the status row and @SEC@.
  std::string security = DropFileText(line());  // 15
  // Blanks go before the cut to 10, so that padding does not use up the room. An all-blank line
  // has no first character to cut from and becomes empty.
  size_t first = security.find_first_not_of(' ');
  security = first == std::string::npos
                 ? std::string()
                 : security.substr(first, security.find_last_not_of(' ') - first + 1);
  c.securityText = Cut(security, 10);
  for (int i = 16; i <= 18; ++i) line();
  c.timeLimitMinutes = TextToNumber(line());  // 19
  std::string graphics = line();              // 20
  door.term.ansiEnabled = graphics.find("GR") != std::string::npos;
  // Without "7E" the parity and data bits keep the values they already had.
  if (graphics.find("7E") != std::string::npos) {
    c.parity = Parity::kEven;
    c.dataBits = 7;
  }
  for (int i = 21; i <= 26; ++i) line();
  c.defaultProtocol = f.ReadLineChar();      // 27
  c.totalUploads = StrictNumber(f, path);    // 28
  c.totalDownloads = StrictNumber(f, path);  // 29
  // Still checked: a malformed number here ends the door although the value is dropped.
  StrictNumber(f, path);                     // 30, not kept
  for (int i = 31; i <= 37; ++i) line();
  c.errorCorrecting = line() == "Y";  // 38
  for (int i = 39; i <= 43; ++i) line();
  std::string callTime = line();  // 44
  for (int i = 45; i <= 46; ++i) line();
  StrictNumber(f, path);                // 47, not kept
  c.uploadK = StrictNumber(f, path);    // 48
  c.downloadK = StrictNumber(f, path);  // 49
  // Whole minutes, the rest dropped: a difference of 330 seconds gives 5.
  c.minutesBeforeDoor = (ClockSeconds(door.clock()) - ParseClockTime(callTime)) / 60;
}

std::string DropFileText(std::string_view field) {
  std::string text;
  for (char ch : field) {
    // Unsigned, so that code page 437 letters from 128 up are kept; as signed chars they would be
    // negative and fail the test for 32.
    auto b = static_cast<unsigned char>(ch);
    if (b >= 32 && b != 127) text.push_back(ch);
  }
  return text;
}

// Stands in for a drop file in a local call; fields not set here keep their initial values.
void ApplyLocalDefaults(Door& door) {
  CallInfo& c = door.call;
  c.timeLimitMinutes = 300;
  c.minutesBeforeDoor = 0;
  c.userName = "SYSOP";
  c.securityText = "SYSOP";
  c.charsPerSecond = 960;
  door.term.localMode = true;
}

}  // namespace tarnell
