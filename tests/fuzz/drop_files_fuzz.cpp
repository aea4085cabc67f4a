// Fuzzes the files a BBS or a sysop writes for the door: DOOR.SYS,
// DOOR32.SYS, QUILLAN.CFG, BBSDEV.DRP, DORINFOx.DEF and CHAIN.TXT, each read
// by the door's own reader on a door built from fakes. The first byte
// chooses the file (0 DOOR.SYS, 1 DOOR32.SYS, 2 QUILLAN.CFG, 3 BBSDEV.DRP,
// 4 DORINFO5.DEF, 5 CHAIN.TXT); the rest is its content. A malformed file
// may end the door (106, or 2 for nothing readable); nothing else may
// happen, and what is stored keeps to its field's limits.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/config.h"
#include "door/drop_file.h"
#include "door/fake_platform.h"

namespace {

// One scratch directory for the run, the current directory from then on
// (QUILLAN.CFG is read from there), removed at the end.
const std::string& Scratch() {
  // Kept on the heap: the handler that removes it runs after the statics
  // are gone.
  static const std::string* dir = [] {
    std::string t = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/dropfuzz.XXXXXX";
    if (!mkdtemp(t.data())) std::abort();
    if (chdir(t.c_str()) != 0) std::abort();
    std::atexit([] { std::filesystem::remove_all(Scratch()); });
    return new std::string(t);
  }();
  return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string& dir = Scratch();
  static const char* const kNames[] = {"DOOR.SYS",   "DOOR32.SYS",   "QUILLAN.CFG",
                                       "BBSDEV.DRP", "DORINFO5.DEF", "CHAIN.TXT"};
  int which = data[0] % 6;
  std::string path = dir + "/" + kNames[which];
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  tarnell::FakeDoor f;
  tarnell::Door& d = f.door;
  d.call.nodeWorkPath = dir + "/";
  try {
    if (which == 0) tarnell::ReadDoorSys(d);
    if (which == 1) tarnell::ReadDoor32Sys(d, path);
    if (which == 3) tarnell::ReadBbsDevDrp(d, path);
    if (which == 4) tarnell::ReadDorInfoDef(d, path);
    if (which == 5) tarnell::ReadChainTxt(d, path);
    if (which == 2) {
      std::string p = quillan::ReadConfiguration(d);
      if (p.size() > 256) std::abort();  // one text line and its slash
      if (d.call.flowControlMode > 3) std::abort();
    }
  } catch (const tarnell::DoorExit& e) {
    if (e.code != tarnell::kExitNoDropFile && e.code != tarnell::kExitBadNumber) std::abort();
  }
  const tarnell::CallInfo& c = d.call;
  if (c.userName.size() > 25 || c.securityText.size() > 10 || c.location.size() > 30 ||
      c.bbsName.size() > 30 || c.nodeNumber < 0)
    std::abort();
  // Names are text: no control codes survive a reader.
  for (char ch : c.userName)
    if (static_cast<unsigned char>(ch) < 32 || ch == 127) std::abort();
  std::remove(path.c_str());
  return 0;
}
