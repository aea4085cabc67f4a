// Packing runs zip through the door's RunCommand slot, so the caller's line,
// the local screen and the call timer are looked after while it works.
//
// Every packing builds a fresh archive in a private directory of its own in
// the node directory (made by mkdtemp, so two doors of one node never share
// or remove each other's files, and nobody can plant a link in it). zip
// puts its own temporary files beside the archive it makes, so they are in
// that directory too. Only a complete ZIP file is moved into place, by
// rename: the archive's name then holds either the earlier archive or the
// new one, never a half-written or merged one, and a link at that name is
// replaced, never written through. Whatever way the run ends, the private
// directory goes with everything in it. zip's exit status is judged: an
// archive counts only when zip says it succeeded and its end record is
// there. An archive of today's name from an earlier packing stays, and is
// sent, when this packing makes none; the sysop's line then says why
// (zip's status) and that the earlier archive goes out. zip opens each
// section once and reads it from that descriptor, so a section replaced by
// rename while zip runs is packed whole, old or new.
#include "app/packaging.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>

#include "door/display.h"
#include "door/line.h"
#include "door/output.h"
#include "door/watchdog.h"
#include "support/dos_error.h"
#include "support/files.h"
#include "support/result.h"
#include "support/text.h"
#include "transfer/transfer_run.h"

namespace quillan {

using namespace tarnell;
namespace fs = std::filesystem;

namespace {

constexpr size_t kEndRecordSize = 22;             // a ZIP file's end record, no comment
constexpr size_t kEndRecordSearch = 22 + 0xFFFF;  // ... and the longest comment after it
constexpr size_t kCentralHeaderSize = 46;         // one central directory entry, before its name
constexpr uint32_t kCentralSignature = 0x02014b50;

bool EndsInLgr(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail = UpperCaseText(name.substr(name.size() - 4));
  return tail == ".LGR";
}

uint32_t Little(const std::string& b, size_t at, size_t bytes) {
  uint32_t v = 0;
  for (size_t i = bytes; i-- > 0;) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}

// Reads exactly n bytes at offset; false on any failure or a short file.
bool ReadAt(FileOps& ops, int fd, off_t offset, std::string& out, size_t n) {
  out.assign(n, '\0');
  if (ops.Seek(fd, offset, SEEK_SET) != offset) return false;
  size_t got = 0;
  while (got < n) {
    ssize_t r = ops.Read(fd, out.data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// The private directory one packing works in; gone with everything in it
// when the packing ends, however it ends (EndDoor unwinds through here).
class PackingDirectory {
 public:
  explicit PackingDirectory(const std::string& nodeDir) {
    std::string pattern = (nodeDir.empty() ? "./" : nodeDir) + ".quillan-pack-XXXXXX";
    if (::mkdtemp(pattern.data()))
      path_ = pattern + "/";
    else
      error_ = errno;
  }
  ~PackingDirectory() {
    if (path_.empty()) return;
    std::error_code ec;  // tidying up must never stop the door's own end
    fs::remove_all(path_, ec);
  }
  PackingDirectory(const PackingDirectory&) = delete;
  PackingDirectory& operator=(const PackingDirectory&) = delete;

  // "" when it could not be made (error() then holds errno); otherwise
  // ends in "/".
  const std::string& path() const { return path_; }
  int error() const { return error_; }

 private:
  std::string path_;
  int error_ = 0;
};

// What zip's exit codes mean, for the sysop's line.
std::string ZipStatusText(int code) {
  switch (code) {
    case 4:
    case 8:
      return "out of memory";
    case 9:
      return "interrupted";
    case 10:
      return "a temporary file failed";
    case 11:
      return "a read or seek failed";
    case 12:
      return "nothing to do";
    case 14:
      return "a write failed; is the disk full?";
    case 15:
      return "a file could not be made; is the disk full?";
    case 16:
      return "bad command line";
    case 18:
      return "a file could not be read";
    default:
      return "";
  }
}

// Why zip made no archive, as the sysop's line begins.
std::string ZipFailure(const ProgramResult& run) {
  if (run.startError != 0)
    return "zip could not be started (DOS error " + NumberText(run.startError) + ")";
  if (run.timedOut)
    return "zip took longer than " + NumberText(kPackingLimitMs / 60000) + " minutes and was ended";
  if (run.exitCode < 0) return "zip was ended by a signal";
  if (run.exitCode == 0) return "zip made no complete archive";
  std::string meaning = ZipStatusText(run.exitCode);
  return "zip ended with status " + NumberText(run.exitCode) +
         (meaning.empty() ? "" : " (" + meaning + ")");
}

// Runs zip into a private directory and moves a complete archive into
// place: the readable sections zip left out of it, or why no fresh archive
// is in place. The directory goes with whatever is left in it.
Result<std::vector<std::string>> PackAndPlace(Session& s, const SectionList& sections,
                                              const std::string& name, const std::string& path) {
  Door& d = s.door;
  PackingDirectory work(d.call.nodeWorkPath);
  if (work.path().empty())
    return Failed("No packing directory could be made in " +
                  (d.call.nodeWorkPath.empty() ? CurrentDirectory() : d.call.nodeWorkPath) + ": " +
                  std::strerror(work.error()));
  if (sections.readable.empty()) return Failed("No section file could be read");
  std::string fresh = work.path() + name;
  ProgramResult run = s.runCommand
                          ? s.runCommand(PackCommand(fresh, sections.readable), kPackingLimitMs)
                          : ProgramResult{DosErrorFromErrno(ENOENT)};
  ArchiveContents made = ReadArchive(fresh, d.files());
  // An archive zip itself calls failed is not trusted, whole as it may look.
  if (!run.Succeeded() || !made.complete) return Failed(ZipFailure(run));
  std::set<std::string> packed(made.names.begin(), made.names.end());
  std::vector<std::string> left;
  for (const std::string& section : sections.readable)
    if (!packed.count(section)) left.push_back(section);
  if (d.files().Rename(fresh.c_str(), path.c_str()) != 0)
    return Failed(name + " could not be put in place: " + std::strerror(errno));
  return left;
}

// The packing: the sysop hears of every section that is not in the archive,
// and the result says why no fresh archive is in place.
Result<> BuildArchive(Session& s, const std::string& name, const std::string& path) {
  Door& d = s.door;
  SectionList sections = ListSections(d.files());
  if (sections.readable.empty() && sections.unreadable.empty())
    return Failed("No section files (*.LGR) to pack in " + CurrentDirectory());
  std::vector<std::string> skipped = sections.unreadable;
  Result<std::vector<std::string>> placed = PackAndPlace(s, sections, name, path);
  if (placed) skipped.insert(skipped.end(), placed->begin(), placed->end());
  std::sort(skipped.begin(), skipped.end());
  for (const std::string& section : skipped)
    SysopLine(d, "Not packed, could not be read: " + section);
  if (!placed) return Failed(placed.error());
  return {};
}

}  // namespace

std::string ArchiveName(int month, int day) {
  return "LEDG" + PadLeft(NumberText(month), '0', 2) + PadLeft(NumberText(day), '0', 2) + ".ZIP";
}

SectionList ListSections(FileOps& ops) {
  SectionList list;
  std::error_code ec;
  for (fs::directory_iterator it(".", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (!EndsInLgr(n)) continue;
    // Opened as zip will open it, so that what zip would skip is known; the
    // open never waits, so a FIFO of that name cannot stop the door.
    auto opened = OpenForReading(n, Links::kFollow, ops);
    if (opened)
      list.readable.push_back(std::move(n));
    else if (opened.error() != EACCES || !fs::is_directory(n, ec))
      list.unreadable.push_back(std::move(n));
  }
  std::sort(list.readable.begin(), list.readable.end());
  std::sort(list.unreadable.begin(), list.unreadable.end());
  return list;
}

std::vector<std::string> PackCommand(const std::string& archivePath,
                                     const std::vector<std::string>& files) {
  // -nw: zip would otherwise take "*", "?" and "[" in a name as a pattern.
  std::vector<std::string> argv = {"zip", "-q", "-nw", archivePath};
  // A name beginning with "-" would be read as an option; "./" keeps it a
  // name (zip stores it without the "./").
  for (const std::string& f : files) argv.push_back(f.front() == '-' ? "./" + f : f);
  return argv;
}

ArchiveContents ReadArchive(const std::string& path, FileOps& ops) {
  ArchiveContents a;
  auto opened = OpenForReading(path, Links::kRefuse, ops);
  if (!opened) return a;
  UniqueFd fd = std::move(*opened);
  struct stat st {};
  if (ops.Fstat(fd.get(), &st) != 0) return a;
  size_t fileSize = static_cast<size_t>(st.st_size);
  if (fileSize < kEndRecordSize) return a;
  size_t len = std::min(fileSize, kEndRecordSearch);
  std::string tail;
  if (!ReadAt(ops, fd.get(), static_cast<off_t>(fileSize - len), tail, len)) return a;
  size_t at = tail.rfind(std::string_view("PK\x05\x06", 4));
  if (at == std::string::npos || at + kEndRecordSize > len) return a;
  a.complete = true;
  a.size = static_cast<int64_t>(fileSize);
  // The names, from the central directory the end record points to.
  size_t count = Little(tail, at + 10, 2);
  size_t cdSize = Little(tail, at + 12, 4);
  size_t cdOffset = Little(tail, at + 16, 4);
  std::string cd;
  if (cdOffset + cdSize > fileSize ||
      !ReadAt(ops, fd.get(), static_cast<off_t>(cdOffset), cd, cdSize))
    return a;
  size_t p = 0;
  for (size_t i = 0; i < count && p + kCentralHeaderSize <= cd.size(); ++i) {
    if (Little(cd, p, 4) != kCentralSignature) break;
    size_t nameLen = Little(cd, p + 28, 2);
    size_t next = p + kCentralHeaderSize + nameLen + Little(cd, p + 30, 2) + Little(cd, p + 32, 2);
    if (next > cd.size()) break;
    a.names.push_back(cd.substr(p + kCentralHeaderSize, nameLen));
    p = next;
  }
  return a;
}

int64_t CompleteArchiveSize(const std::string& path, FileOps& ops) {
  ArchiveContents a = ReadArchive(path, ops);
  return a.complete ? a.size : -1;
}

void PackIssue(Session& s) {
  Door& d = s.door;
  SendCoded(d, "@N@N@0E@Zipping up Ledgerly.  @0B@Please be patient.");
  LocalTime today = d.clock().Now();
  std::string name = ArchiveName(today.month, today.day);
  std::string path = d.call.nodeWorkPath + name;
  // The message must have reached the caller before the line is set aside.
  DrainOutput(d, 0);
  Result<> built = BuildArchive(s, name, path);
  int64_t size = CompleteArchiveSize(path, d.files());
  // No fresh archive: an earlier one of today's name is sent, and the sysop
  // is told it is that one.
  if (!built)
    SysopLine(d, built.error() +
                     (size >= 0 ? "; sending the earlier " + name + "." : "; nothing to send."));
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
}

}  // namespace quillan
