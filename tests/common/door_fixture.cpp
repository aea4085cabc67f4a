#include "tests/common/door_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace qtest {

namespace fs = std::filesystem;

DoorSys::DoorSys()
    : lines{
          "COM1:",            // 1 port
          "38400",            // 2 connect rate
          "8",                // 3 data bits
          "1",                // 4 node
          "115200",           // 5 locked rate
          "Y",                // 6 screen display
          "N",                // 7 printer
          "Y",                // 8 page bell
          "Y",                // 9 caller alarm
          "JOHN SMITH",       // 10 name
          "SPRINGFIELD, IL",  // 11 location
          "217 555-0142",     // 12 home phone
          "217 555-0199",     // 13 data phone
          "SECRET",           // 14 password
          "30",               // 15 security level
          "112",              // 16 times on
          "03/14/24",         // 17 last call date
          "3600",             // 18 seconds left
          "60",               // 19 minutes left
          "GR",               // 20 graphics
          "23",               // 21 page length
          "N",                // 22 expert mode
          "1,2,3",            // 23 conferences
          "1",                // 24 conference exited from
          "12/31/99",         // 25 expiry date
          "42",               // 26 user record
          "N",                // 27 default protocol
          "3",                // 28 total uploads
          "12",               // 29 total downloads
          "0",                // 30 K downloaded today
          "9999",             // 31 daily K limit
          "01/01/70",         // 32 birth date
          "/bbs/data/",       // 33 main directory
          "/bbs/gen/",        // 34 gen directory
          "SYSOP",            // 35 sysop name
          "",                 // 36 alias
          "00:00",            // 37 event time
          "N",                // 38 error-correcting
          "Y",                // 39 ANSI colour
          "Y",                // 40 record locking
          "7",                // 41 default colour
          "0",                // 42 time credits
          "03/14/24",         // 43 last new-files scan
          "21:05",            // 44 time of this call
          "19:40",            // 45 time of last call
          "99",               // 46 daily file limit
          "0",                // 47 files downloaded today
          "45",               // 48 K uploaded
          "1320",             // 49 K downloaded
          "None",             // 50 comment
          "0",                // 51 doors opened
          "0",                // 52 messages left
      } {}

std::string& DoorSys::Line(int n) {
  if (n < 1) n = 1;
  if (static_cast<size_t>(n) > lines.size()) lines.resize(static_cast<size_t>(n));
  return lines[static_cast<size_t>(n) - 1];
}

std::string DoorSys::Render(std::string_view eol) const {
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += eol;
  }
  return out;
}

std::string TodaysArchive() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char name[32];
  std::snprintf(name, sizeof name, "LEDG%02d%02d.ZIP", t.tm_mon + 1, t.tm_mday);
  return name;
}

std::string WriteDoorSys(const std::string& dir, const DoorSys& fields, const std::string& name,
                         std::string_view eol) {
  std::string path = dir + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string bytes = fields.Render(eol);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path;
  return path;
}

DoorDirs::DoorDirs(bool copySample, const std::string& doorName, const std::string& nodeName)
    : door_(root_.Path(doorName)), node_(root_.Path(nodeName)), binary_(door_ + "/quillan") {
  std::error_code ec;
  fs::create_directories(door_, ec);
  fs::create_directories(node_, ec);
  fs::path sample = fs::path(QUILLAN_SOURCE_DIR) / "sample" / "issue";
  if (copySample && fs::is_directory(sample, ec)) {
    fs::copy(sample, door_, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) ADD_FAILURE() << "cannot copy " << sample << ": " << ec.message();
  }
  fs::create_symlink(QUILLAN_BINARY, binary_, ec);
  if (ec) ADD_FAILURE() << "cannot link " << binary_ << ": " << ec.message();
}

std::string DoorDirs::WriteDoorFile(std::string_view name, std::string_view bytes) const {
  return root_.Write(door_.substr(root_.path().size() + 1) + "/" + std::string(name), bytes);
}

std::string DoorDirs::WriteNodeFile(std::string_view name, std::string_view bytes) const {
  return root_.Write(node_.substr(root_.path().size() + 1) + "/" + std::string(name), bytes);
}

PtyCaller::Options DoorDirs::CallOptions(std::vector<std::string> args) const {
  PtyCaller::Options options;
  options.program = binary_;
  options.args = std::move(args);
  options.cwd = node_;
  return options;
}

}  // namespace qtest
