// `quillan check`: the day's issue looked at the way the door will read it,
// before the first caller does. It finds each file as the door finds it (in
// any case), reads it with the door's own readers (the text-file reader, the
// section indexer, the configuration reader) and says, one row per file,
// what a caller would meet. Problems are what a caller would run into as a
// missing or unreadable file (the check then ends with 1); warnings are what
// would look wrong to a caller without stopping anything.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "support/file_ops.h"

namespace quillan {

struct IssueReport {
  struct Row {
    std::string file;      // the name the door asks for
    std::string status;    // "ok", "missing", "unreadable: ...", ...
    std::string articles;  // the number of headings, sections only
    std::string date;      // the file's modification time, local
    std::string note;      // the name found, the flow control, zip's path
  };
  std::vector<Row> rows;
  std::vector<std::string> problems;
  std::vector<std::string> warnings;
};

// Checks the issue in doorDir; pathVariable is the PATH that zip is looked
// up in. Reads go through ops, so that a test can make any of them fail.
IssueReport CheckIssue(const std::string& doorDir, const char* pathVariable,
                       tarnell::FileOps& ops = tarnell::RealFileOps());
// The table, the warnings and the problems, and a closing line; with quiet
// only the warnings and problems (nothing at all when there are none).
std::string ReportText(const std::string& doorDir, const IssueReport& report, bool quiet);
// Checks doorDir with the process's PATH, prints the report and returns the
// exit code: 1 with a problem, else 0. A directory the sysop did not name
// (the program's own) that holds none of the sections gets one line asking
// for the door directory instead of the table.
int RunIssueCheck(const std::string& doorDir, bool quiet, std::FILE* out, bool named = true);

}  // namespace quillan
