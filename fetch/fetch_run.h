// One run of `quillan fetch`: the feed list read and checked whole before
// anything is fetched, every feed fetched or read at once (and then the
// feeds that web pages given in their place name), each listed section
// rebuilt from the items of its feeds and put in place whole, the state kept
// for the next run. A feed that fails is stood in for by its last good items
// from the state; one whose server asked for a pause (Retry-After) is not
// asked before its time, and its last good items stand in too. A section
// whose feeds all failed (or gave no items) keeps the file it has.
//
// What it prints: a line per feed once the sections are written (sections,
// the items they took from it, time, address, what stood in) and a closing
// count on standard output, unless quiet; a line per failed feed (its
// address, why, and what stands in) and per section kept on standard
// error, always. One run at a time works in a door directory: the feed
// list itself is the lock.
#pragma once

#include <cstdio>
#include <string>

#include "fetch/fetcher.h"

namespace quillan {

struct FetchOptions {
  std::string doorDir;  // "" is the current directory
  bool quiet = false;
  FetchLimits limits;
  int wakeFd = -1;  // readable once a signal asks the run to stop
};

// 0 when every section with feeds was rebuilt and no feed failed, 1 when a
// feed failed or a section was kept as it was, 2 for a missing or bad feed
// list.
int RunFetch(const FetchOptions& options, std::FILE* out, std::FILE* err);

// The User-Agent: the door's name and version.
std::string FetchUserAgent();

}  // namespace quillan
