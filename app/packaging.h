// Packing the day's issue into one archive and sending it. The archive is
// LEDG + month + day + .ZIP in the node directory, made by Info-ZIP's zip
// from the section files (*.LGR, any case) of the door's directory. It is
// packed once: while it stays queued after a failed transfer, a further D
// sends it again without packing.
#pragma once

#include <string>
#include <vector>

#include "app/session.h"

namespace quillan {

// The main menu's D: packs the issue unless an archive is still queued,
// runs the download, and shows the menu again.
void DownloadIssue(Session& s);
// Packs the issue and queues the archive; "Error Making ZIP!" when no
// archive came of it.
void PackIssue(Session& s);

// LEDGmmdd.ZIP for the date.
std::string ArchiveName(int month, int day);
// The section files of the current directory, in name order.
std::vector<std::string> SectionFiles();
// The archiver's command line, every argument quoted for the shell.
std::string PackCommand(const std::string& archivePath, const std::vector<std::string>& files);
// The text in single quotes, so that the shell takes it as one word.
std::string ShellQuote(const std::string& text);
// The size of a complete ZIP archive (its end record is there), or -1 when
// the file is missing or is no complete archive.
int64_t CompleteArchiveSize(const std::string& path);

}  // namespace quillan
