#include "door/drop_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include "door/text_file.h"
#include "support/clock_text.h"
#include "support/files.h"
#include "support/text.h"

namespace tarnell {
namespace {

std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  return dir;
}

// Numbers read from the file must be well formed; anything else ends the
// door with "invalid numeric format".
int32_t StrictNumber(TextFile& file, const std::string& path) {
  auto token = file.ReadNumberToken();
  if (!token) return 0;
  if (!IsWellFormedNumber(*token)) EndDoor(kExitBadNumber, BadNumberText(path, file, *token));
  return TextToNumber(*token);
}

}  // namespace

std::string ResolveProgramPath(const std::string& argv0, const std::string& startDirectory,
                               const char* pathVariable) {
  if (argv0.find('/') != std::string::npos) {
    if (argv0.front() == '/') return argv0;
    return WithSlash(startDirectory) + argv0;
  }
  std::string path = pathVariable ? pathVariable : "";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir.assign(1, '.');
    std::string candidate = WithSlash(dir) + argv0;
    if (access(candidate.c_str(), X_OK) == 0) {
      if (candidate.front() != '/') candidate = WithSlash(startDirectory) + candidate;
      return candidate;
    }
    start = end + 1;
  }
  return argv0;
}

namespace {

// The drop file in a directory: DOOR.SYS first, then DOOR32.SYS; empty when
// neither can be read.
std::string DropFileIn(const std::string& dir, FileOps& files) {
  for (const char* name : {"DOOR.SYS", "DOOR32.SYS"}) {
    std::string path = FindFile(dir, name);
    if (FileExists(path, files)) return path;
  }
  return "";
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void LocateNodeDirectory(Door& door, std::string_view parameter, bool local) {
  if (local) {
    // A test call works where the sysop started it and serves the issue of
    // the door's own directory, wherever that was.
    door.call.nodeWorkPath = CurrentDirectory();
  } else if (parameter.empty()) {
    if (DropFileIn("", door.files()).empty()) return;
    door.call.nodeWorkPath = CurrentDirectory();
  } else {
    std::string given(parameter);
    if (given.front() != '/') given = CurrentDirectory() + given;
    if (IsDirectory(given)) {
      door.call.nodeWorkPath = WithSlash(given);
      door.call.dropFilePath = DropFileIn(door.call.nodeWorkPath, door.files());
      // Nothing there: the reader names the directory it looked in.
      if (door.call.dropFilePath.empty()) door.call.dropFilePath = door.call.nodeWorkPath;
    } else {
      door.call.nodeWorkPath = given.substr(0, given.rfind('/') + 1);
      door.call.dropFilePath = given;
    }
  }
  std::string program = door.io.programPath;
  size_t slash = program.rfind('/');
  std::string dir = slash == std::string::npos ? "" : program.substr(0, slash + 1);
  door.call.programDirectory = dir;
  if (!door.call.programDirectory.empty()) EnterDirectory(door.call.programDirectory, false);
}

void MissingDropFile(Door& door, const std::string& tried) {
  SysopLine(door, "DOOR.SYS can not be found, if you want local mode include");
  SysopLine(door, "LOCAL on the command line.");
  SysopLine(door, "");
  SysopLine(door, "This is what I have as the Node Work Path: " + door.call.nodeWorkPath);
  if (!tried.empty()) SysopLine(door, "No drop file could be read at " + tried);
  SysopPause(door, 2000);
  std::string where =
      door.call.nodeWorkPath.empty() ? door.io.startDirectory : door.call.nodeWorkPath;
  EndDoor(0, "DOOR.SYS can not be found" +
                 (tried.empty() ? " in " + where : ": none readable at " + tried) + ".");
}

void ReadDropFile(Door& door) {
  // A named path is opened by its reader alone, which says what it tried
  // when that is no readable file (a directory included).
  std::string path = door.call.dropFilePath;
  if (path.empty()) {
    path = DropFileIn(door.call.nodeWorkPath, door.files());
    if (path.empty()) MissingDropFile(door, "");
  }
  if (UpperCaseText(FileNameOf(path)) == "DOOR32.SYS") {
    ReadDoor32Sys(door, path);
  } else {
    ReadDoorSysFile(door, path);
  }
}

void ReadDoorSys(Door& door) {
  ReadDoorSysFile(door, FindFile(door.call.nodeWorkPath, "DOOR.SYS"));
}

void ReadDoorSysFile(Door& door, const std::string& path) {
  CallInfo& c = door.call;
  int err = 0;
  auto opened = TextFile::Open(path, err, door.files());
  if (!opened) MissingDropFile(door, door.call.dropFilePath.empty() ? "" : path);
  TextFile& f = *opened;
  door.term.localMode = false;
  auto line = [&f] { return f.ReadLine(255); };

  std::string port = line();  // 1
  if (port.size() >= 4 && port[3] >= '1' && port[3] <= '8') {
    c.portIndex = static_cast<uint8_t>(port[3] - '1');
  } else {
    door.term.localMode = true;
  }
  c.baudRate = TextToNumber(line());  // 2
  c.charsPerSecond = static_cast<uint16_t>(c.baudRate / 10);
  line();                                                     // 3
  c.nodeNumber = static_cast<uint8_t>(TextToNumber(line()));  // 4
  c.lockedRate = TextToNumber(line());                        // 5
  for (int i = 6; i <= 9; ++i) line();
  c.userName = Cut(DropFileText(line()), 25);  // 10
  for (int i = 11; i <= 14; ++i) line();
  // The security level, as the BBS wrote it, for the status row and @SEC@.
  std::string security = DropFileText(line());  // 15
  size_t first = security.find_first_not_of(' ');
  security = first == std::string::npos
                 ? std::string()
                 : security.substr(first, security.find_last_not_of(' ') - first + 1);
  c.securityText = Cut(security, 10);
  for (int i = 16; i <= 18; ++i) line();
  c.timeLimitMinutes = TextToNumber(line());  // 19
  std::string graphics = line();              // 20
  door.term.ansiEnabled = graphics.find("GR") != std::string::npos;
  if (graphics.find("7E") != std::string::npos) {
    c.parity = Parity::kEven;
    c.dataBits = 7;
  }
  for (int i = 21; i <= 26; ++i) line();
  c.defaultProtocol = f.ReadLineChar();      // 27
  c.totalUploads = StrictNumber(f, path);    // 28
  c.totalDownloads = StrictNumber(f, path);  // 29
  StrictNumber(f, path);                     // 30, not kept
  for (int i = 31; i <= 37; ++i) line();
  c.errorCorrecting = line() == "Y";  // 38
  for (int i = 39; i <= 43; ++i) line();
  std::string callTime = line();  // 44
  for (int i = 45; i <= 46; ++i) line();
  StrictNumber(f, path);                // 47, not kept
  c.uploadK = StrictNumber(f, path);    // 48
  c.downloadK = StrictNumber(f, path);  // 49
  c.minutesBeforeDoor = (ClockSeconds(door.clock()) - ParseClockTime(callTime)) / 60;
}

std::string DropFileText(std::string_view field) {
  std::string text;
  for (char ch : field) {
    auto b = static_cast<unsigned char>(ch);
    if (b >= 32 && b != 127) text.push_back(ch);
  }
  return text;
}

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
