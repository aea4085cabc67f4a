// One run of `quillan fetch`: the feed list read and checked whole before
// anything is fetched, every feed fetched or read at once, each listed
// section rebuilt from the items of its feeds and put in place whole, the
// state kept for the next run. A section whose feeds all failed (or gave no
// items) keeps the file it has.
//
// What it prints: a line per feed as it finishes (section, items, time,
// address) and a closing count on standard output, unless quiet; a line per
// failed feed (its address and why) and per section kept on standard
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

// 0 when every section with feeds was rebuilt, 1 when any was kept as it
// was, 2 for a missing or bad feed list.
int RunFetch(const FetchOptions& options, std::FILE* out, std::FILE* err);

// The User-Agent: the door's name and version.
std::string FetchUserAgent();

}  // namespace quillan
