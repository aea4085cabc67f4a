/*
 * Turns file names and directory contents into the drop file a call uses. Names are compared as
 * upper-cased copies, and a candidate counts once it opens for reading, not merely because it
 * exists. KindOfName and the directory scan both rely on DorInfoNode, so they agree on which names
 * are a DORINFOx.DEF. Nothing is kept between calls, and an empty path means that nothing was
 * chosen.
 */
#include "door/drop_file_lookup.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "support/files.h"
#include "support/text.h"

namespace tarnell {

namespace fs = std::filesystem;

int DorInfoNode(std::string_view name) {
  std::string upper = UpperCaseText(name);
  // The length is tested first, so the compares and upper[7] stay inside the string: 7 characters,
  // x, and 4 for the ending make 12.
  if (upper.size() != 12 || upper.compare(0, 7, "DORINFO") != 0 || upper.compare(8, 4, ".DEF") != 0)
    return 0;
  char x = upper[7];
  if (x >= '1' && x <= '9') return x - '0';
  if (x == '0') return 10;
  // Letters go on where the digits stop: "dorinfoc.def" gives 'C' - 'A' + 11 = 13.
  if (x >= 'A' && x <= 'Z') return x - 'A' + 11;
  return 0;
}

DropFileKind KindOfName(std::string_view name) {
  std::string upper = UpperCaseText(name);
  if (upper == "DOOR32.SYS") return DropFileKind::kDoor32Sys;
  if (upper == "BBSDEV.DRP") return DropFileKind::kBbsDev;
  if (upper == "CHAIN.TXT") return DropFileKind::kChainTxt;
  if (DorInfoNode(upper) > 0) return DropFileKind::kDorInfo;
  return DropFileKind::kDoorSys;
}

namespace {

// Whether the file is there to be read: it opens, or it could not be opened
// only for want of descriptors (its reader then says so, rather than the
// door claiming that no drop file is there).
bool Present(const std::string& path, FileOps& files) {
  if (path.empty()) return false;
  auto opened = OpenForReading(path, Links::kFollow, files);
  return opened || opened.error() == EMFILE || opened.error() == ENFILE;
}

// The readable DORINFOx.DEF files of dir, by name, sorted.
std::vector<std::string> DorInfoFiles(const std::string& dir, FileOps& files) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir.empty() ? fs::path(".") : fs::path(dir), ec);
  if (ec) return names;
  // An error while advancing turns the iterator into the end iterator, so the loop stops without
  // throwing and the names found so far are kept.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (DorInfoNode(name) > 0 && Present(dir + name, files)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

DropFileSearch FindDropFileIn(const std::string& dir, FileOps& files) {
  DropFileSearch found;
  for (const char* name : {"DOOR.SYS", "DOOR32.SYS", "BBSDEV.DRP", "DORINFO1.DEF"}) {
    std::string path = FindFile(dir, name);
    if (Present(path, files)) {
      found.path = path;
      return found;
    }
  }
  std::vector<std::string> dorInfo = DorInfoFiles(dir, files);
  if (dorInfo.size() == 1) {
    found.path = dir + dorInfo.front();
    return found;
  }
  // With DORINFO2.DEF and DORINFO3.DEF both readable, path stays empty and the search ends here,
  // so a CHAIN.TXT beside them is not taken.
  if (dorInfo.size() > 1) {
    found.ambiguous = std::move(dorInfo);
    return found;
  }
  std::string chain = FindFile(dir, "CHAIN.TXT");
  if (Present(chain, files)) found.path = chain;
  return found;
}

std::string BbsDevFromEnvironment(const std::string& startDirectory) {
  const char* set = std::getenv("BBSDEV_DRP");
  if (!set || !*set) return "";
  std::string path = set;
  if (path.front() != '/') {
    std::string start = startDirectory;
    // The separator is added only where it is lacking: "/bbs/node1" and "drop/bbsdev.drp" give
    // "/bbs/node1/drop/bbsdev.drp".
    if (!start.empty() && start.back() != '/') start.push_back('/');
    path = start + path;
  }
  return path;
}

}  // namespace tarnell
