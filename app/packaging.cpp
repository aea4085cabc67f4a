// Packing runs zip through the door's RunCommand slot, so the caller's line,
// the local screen and the call timer are looked after while it works. The
// archive counts only when it is a complete ZIP file: zip builds it under a
// work name and renames it at the end, but a zip killed at the wrong moment
// (the caller hung up, the time ran out) can leave its work file or an empty
// file of the archive's name behind; whatever the run left of either is
// removed, however the run ends. An archive of today's name from an earlier
// packing stays and is sent even when this packing fails.
#include "app/packaging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string_view>

#include "app/menu.h"
#include "door/display.h"
#include "door/line.h"
#include "door/output.h"
#include "door/watchdog.h"
#include "support/files.h"
#include "support/text.h"
#include "transfer/transfer_run.h"

namespace quillan {

using namespace tarnell;

namespace {

constexpr size_t kEndRecordSize = 22;             // a ZIP file's end record, no comment
constexpr size_t kEndRecordSearch = 22 + 0xFFFF;  // ... and the longest comment after it

bool EndsInLgr(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail = UpperCaseText(name.substr(name.size() - 4));
  return tail == ".LGR";
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.empty() ? "." : dir.c_str()), ::closedir);
  if (!d) return names;
  while (dirent* e = ::readdir(d.get())) names.emplace_back(e->d_name);
  return names;
}

// zip's work files: "zi" and six letters or digits.
bool IsZipWorkName(std::string_view name) {
  if (name.size() != 8 || name.substr(0, 2) != "zi") return false;
  return std::all_of(name.begin() + 2, name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// Notes what lies beside the archive before zip runs, and afterwards removes
// what zip left of an unfinished run.
class PackingLeftovers {
 public:
  PackingLeftovers(std::string dir, std::string archive)
      : dir_(std::move(dir)), archive_(std::move(archive)), archiveExisted_(FileExists(archive_)) {
    for (std::string& n : Entries(dir_))
      if (IsZipWorkName(n)) before_.insert(std::move(n));
  }
  ~PackingLeftovers() {
    try {
      for (const std::string& n : Entries(dir_))
        if (IsZipWorkName(n) && !before_.count(n) && IsRegularFile(dir_ + n)) EraseFile(dir_ + n);
      if (!archiveExisted_ && FileExists(archive_) && CompleteArchiveSize(archive_) < 0)
        EraseFile(archive_);
    } catch (...) {
      // Tidying up must never stop the door's own end.
    }
  }
  PackingLeftovers(const PackingLeftovers&) = delete;
  PackingLeftovers& operator=(const PackingLeftovers&) = delete;

 private:
  std::string dir_;  // "" or ending in "/"
  std::string archive_;
  bool archiveExisted_;
  std::set<std::string> before_;
};

}  // namespace

std::string ArchiveName(int month, int day) {
  return "LEDG" + PadLeft(NumberText(month), '0', 2) + PadLeft(NumberText(day), '0', 2) + ".ZIP";
}

std::vector<std::string> SectionFiles() {
  std::vector<std::string> files;
  for (std::string& n : Entries(""))
    if (EndsInLgr(n) && IsRegularFile(n)) files.push_back(std::move(n));
  std::sort(files.begin(), files.end());
  return files;
}

std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string PackCommand(const std::string& archivePath, const std::vector<std::string>& files) {
  std::string command = "zip -q " + ShellQuote(archivePath);
  // A name beginning with "-" would be read as an option; "./" keeps it a
  // name (zip stores it without the "./").
  for (const std::string& f : files) {
    command += ' ';
    command += ShellQuote(f.front() == '-' ? "./" + f : f);
  }
  return command;
}

int64_t CompleteArchiveSize(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  int64_t size = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<size_t>(st.st_size) >= kEndRecordSize) {
    size_t len = std::min<size_t>(static_cast<size_t>(st.st_size), kEndRecordSearch);
    std::string tail(len, '\0');
    if (::pread(fd, tail.data(), len, st.st_size - static_cast<off_t>(len)) ==
        static_cast<ssize_t>(len)) {
      size_t at = tail.rfind(std::string_view("PK\x05\x06", 4));
      if (at != std::string::npos && at + kEndRecordSize <= len) size = st.st_size;
    }
  }
  ::close(fd);
  return size;
}

void PackIssue(Session& s) {
  Door& d = s.door;
  SendCoded(d, "@N@N@0E@Zipping up Ledgerly.  @0B@Please be patient.");
  LocalTime today = d.clock().Now();
  std::string name = ArchiveName(today.month, today.day);
  std::string path = Cut(d.call.nodeWorkPath + name, kQueuePathMax);
  // The message must have reached the caller before the line is set aside.
  DrainOutput(d, 0);
  // A file of today's name that is no complete archive is debris of an
  // unfinished packing; zip could not update it, so it goes first.
  if (FileExists(path) && CompleteArchiveSize(path) < 0) EraseFile(path);
  {
    PackingLeftovers leftovers(d.call.nodeWorkPath, path);
    if (d.runCommand) d.runCommand(PackCommand(path, SectionFiles()));
  }
  int64_t size = CompleteArchiveSize(path);
  if (size < 0) {
    SendCoded(d, "@N@N@0C@Error Making ZIP!@N");
    PressEnter(d);
    return;
  }
  QueueAdd(s.queue, path, size);
  SendCoded(d, "@N@N@0A@Finished.@N@N");
  SendCoded(d, "@0E@Filename: @0B@" + name + "@N");
  SendCoded(d, "@0E@Filesize: @0B@" + NumberWithCommas(size, 0));
}

void DownloadIssue(Session& s) {
  if (s.queue.count == 0) PackIssue(s);
  if (s.queue.count > 0) RunDownload(s.door, s.queue, s.progress, s.transfers);
  ShowMainMenu(s);
}

}  // namespace quillan
