// Filling the call record: the node directory, the BBS's drop file, or the
// fixed defaults of a local test call. Each drop file has a reader of its
// own (door32_sys.cpp, bbsdev_drp.cpp, dorinfo_def.cpp, chain_txt.cpp; the
// DOOR.SYS reader is here); which file a call has is drop_file_lookup.h.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "door/door.h"

namespace tarnell {

// The exit code of a door that found no drop file it could read: DOS's "file
// not found", so a BBS that logs exit codes tells a door that never started
// from a finished call.
constexpr int kExitNoDropFile = 2;

// The node directory, and the move into the door's own directory (where its
// program path lies, as started: symbolic links are not followed, so a link
// to the binary in a door directory makes that the door's directory).
//
// Without a parameter: the BBSDEV.DRP that BBSDEV_DRP names, when it can be
// read, is the drop file and its directory the node directory; otherwise,
// when the current directory holds a drop file (drop_file_lookup.h), that
// directory is the node directory. A parameter (the first word of the
// command line when it is not LOCAL) names the drop file (its name in any
// case) or a directory that holds one; its directory is the node directory
// whether or not anything is there (the reader then says what it tried),
// and BBSDEV_DRP still comes before a directory's own files.
// A LOCAL call (local set, no parameter) takes the current directory as its
// node directory and always moves into the door's own directory.
void LocateNodeDirectory(Door& door, std::string_view parameter = {}, bool local = false);
// Reads the call's drop file: the one LocateNodeDirectory chose, else the
// one in nodeWorkPath; each by the reader its name says, any other name as
// a DOOR.SYS. Ends the door when none can be read (code 2) or the file is
// malformed (106).
void ReadDropFile(Door& door);
// Fills CallInfo, ansiEnabled and localMode from nodeWorkPath + DOOR.SYS, or
// ends the door (code 2 when it is missing, 106 for a malformed number).
void ReadDoorSys(Door& door);
// The same from a DOOR.SYS at a path of its own.
void ReadDoorSysFile(Door& door, const std::string& path);
// The same from a DOOR32.SYS file (see door32_sys.cpp for its lines).
void ReadDoor32Sys(Door& door, const std::string& path);
// The same from a BBSDEV.DRP (bbsdev_drp.cpp), a DORINFOx.DEF, whose name
// gives the node (dorinfo_def.cpp), and a CHAIN.TXT (chain_txt.cpp).
void ReadBbsDevDrp(Door& door, const std::string& path);
void ReadDorInfoDef(Door& door, const std::string& path);
void ReadChainTxt(Door& door, const std::string& path);
// The four lines for a drop file that cannot be read, and the end (code 2);
// a non-empty `tried` (what the command line or BBSDEV_DRP named) is named
// for the sysop. Before the call is known nothing is drawn on any terminal,
// so the lines go to the door's own terminal as plain text when it has one
// (Platform::plainTerminal), with two seconds to read them.
// searched: every kind was looked for in the node directory (a second line
// names the others).
[[noreturn]] void MissingDropFile(Door& door, const std::string& tried, bool searched = false);
// A drop file at path that could not be read, err saying why: for want of
// descriptors (EMFILE, ENFILE) the door ends with that error (exit code 4,
// the file named), one larger than kDropFileLimit is malformed, and
// anything else is MissingDropFile(door, tried, searched).
[[noreturn]] void UnreadableDropFile(Door& door, const std::string& path, int err,
                                     const std::string& tried, bool searched = false);
// A drop file that is there but breaks a rule of its format: a line for the
// sysop naming the file, the line and the rule ("line 8 is not Y or N"),
// and the end (code 106).
[[noreturn]] void MalformedDropFile(Door& door, const std::string& path, const std::string& what);
// The lines of a drop file of numbered lines, as its format counts them
// from 1, for the readers of DOOR32.SYS, DORINFOx.DEF and CHAIN.TXT.
class DropFileLines {
 public:
  // Reads at most `most` lines (of 255 characters). A file that cannot be
  // read ends the door as UnreadableDropFile does; one of fewer than `least`
  // lines as malformed ("only 7 lines, DOOR32.SYS needs at least 9").
  DropFileLines(Door& door, const std::string& path, int most, int least, std::string_view format);
  int Count() const { return static_cast<int>(lines_.size()); }
  // Line n; empty past the end of the file.
  const std::string& operator[](int n) const;
  // The end for line n breaking `rule`: "line 8 is not Y or N".
  [[noreturn]] void Broken(int n, const std::string& rule) const;
  // Line n as a well-formed number, or the end: "line 3 is not a number".
  int32_t Number(int n) const;

 private:
  Door& door_;
  std::string path_;
  std::vector<std::string> lines_;
};
// Decimal digits and nothing else, within 0 to 2^31 - 1; nullopt otherwise.
std::optional<int32_t> DecimalNumber(std::string_view text);
// The text without blanks and tabs at either end.
std::string_view TrimmedField(std::string_view text);
void ApplyLocalDefaults(Door& door);
// A text field of a drop file as the door keeps it: the caller chose it at
// the BBS, so control codes (below 32, and 127) are removed; code page 437
// letters stay.
std::string DropFileText(std::string_view field);

// The door's own path as the system started it: argv0 made absolute against
// the start directory, or found through PATH for a bare name.
std::string ResolveProgramPath(const std::string& argv0, const std::string& startDirectory,
                               const char* pathVariable);

}  // namespace tarnell
