// Packing the day's issue into one archive and sending it. The archive is
// LEDG + month + day + .ZIP in the node directory, made by Info-ZIP's zip
// from the section files (*.LGR, any case) of the door's directory, fresh
// for every packing. It is packed once per call: while it stays queued
// after a failed transfer, a further D sends it again without packing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/session.h"

namespace quillan {

// The longest zip may take over one packing. Past it zip is ended and the
// packing is a failed one, so a zip that hangs leaves the caller at "Please
// be patient." no longer than this.
constexpr int64_t kPackingLimitMs = 2 * 60 * 1000;

// The main menu's D: packs the issue unless an archive is still queued and
// runs the download; the answer loop then shows the menu again.
void DownloadIssue(Session& s);
// Packs the issue and queues the archive (a fresh one, or else an earlier
// one of today's name); "Error Making ZIP!" when there is none. The sysop
// gets a line for each section that is not in the archive, and one naming
// why no fresh archive was made (zip's status, no section file at all, no
// room for the packing directory) and whether the earlier one is sent.
void PackIssue(Session& s);

// LEDGmmdd.ZIP for the date.
std::string ArchiveName(int month, int day);
// The section files (*.LGR, any case) of the current directory, in name
// order: those that open for reading, and those that do not (a FIFO, a
// dangling link, a file the door may not read); directories are neither.
struct SectionList {
  std::vector<std::string> readable;
  std::vector<std::string> unreadable;
};
SectionList ListSections(tarnell::FileOps& ops = tarnell::RealFileOps());
// The archiver's argument vector: zip, its options, the archive, the files.
std::vector<std::string> PackCommand(const std::string& archivePath,
                                     const std::vector<std::string>& files);
// What a ZIP file holds: whether it is complete (its end record is there),
// its size, and the names in its central directory. The file is opened
// only when it is a regular file and not through a link at its name.
struct ArchiveContents {
  bool complete = false;
  int64_t size = 0;
  std::vector<std::string> names;
};
ArchiveContents ReadArchive(const std::string& path,
                            tarnell::FileOps& ops = tarnell::RealFileOps());
// The size of a complete ZIP archive, or -1 when the file is missing, is no
// complete archive, is no regular file or is a link.
int64_t CompleteArchiveSize(const std::string& path,
                            tarnell::FileOps& ops = tarnell::RealFileOps());

}  // namespace quillan
