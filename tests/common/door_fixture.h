// A door installation for end-to-end tests, laid out as a sysop lays it
// out: a door directory holding a copy of the sample issue and a symbolic
// link "quillan" to the built binary (the door finds its own directory from
// the path it was started under, without following the link), and a node
// directory where the BBS writes DOOR.SYS and starts the door. Both live in
// one TempDir that goes away with the fixture.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tests/common/pty_caller.h"
#include "tests/common/temp_dir.h"

namespace qtest {

// The 52 lines of a DOOR.SYS as a BBS writes it, with plausible values for
// one caller (JOHN SMITH on COM1: at 38400, node 1, 60 minutes, colour).
// Any line can be changed by its number; lines can be removed from the end
// (lines.resize) to make a short file.
struct DoorSys {
  DoorSys();
  // Line n, 1-based; grows the file when n is past its end.
  std::string& Line(int n);
  DoorSys& Set(int n, std::string value) {
    Line(n) = std::move(value);
    return *this;
  }
  // Every line followed by eol.
  std::string Render(std::string_view eol = "\r\n") const;

  std::vector<std::string> lines;
};

// Today's archive name, as the door names it in the time zone of the test.
std::string TodaysArchive();

// Writes dir/name and returns its path.
std::string WriteDoorSys(const std::string& dir, const DoorSys& fields = DoorSys(),
                         const std::string& name = "DOOR.SYS", std::string_view eol = "\r\n");

class DoorDirs {
 public:
  // Copies QUILLAN_SOURCE_DIR/sample/issue/ (whatever it holds) into the
  // door directory unless copySample is false, and links the binary there.
  // The door and node directories may be given other names (paths below the
  // root; missing parents are made).
  explicit DoorDirs(bool copySample = true, const std::string& doorName = "door",
                    const std::string& nodeName = "node1");

  const std::string& root() const { return root_.path(); }
  const std::string& door() const { return door_; }  // <root>/door
  const std::string& node() const { return node_; }  // <root>/node1
  // <door>/quillan, the link to QUILLAN_BINARY.
  const std::string& binary() const { return binary_; }

  // Writes a file into the door or node directory; returns its path.
  std::string WriteDoorFile(std::string_view name, std::string_view bytes) const;
  std::string WriteNodeFile(std::string_view name, std::string_view bytes) const;

  // Options to start the door as a BBS does: <door>/quillan with the
  // arguments, in the node directory.
  PtyCaller::Options CallOptions(std::vector<std::string> args = {}) const;

 private:
  TempDir root_;
  std::string door_;
  std::string node_;
  std::string binary_;
};

}  // namespace qtest
