// Putting the day's files in place, each whole or not at all. A run of
// `quillan fetch` writes in a private directory of its own (mode 0700,
// ".quillan-fetch-XXXXXX") inside the door directory, on the same file
// system as the files it replaces: each file is written there as a file
// without a name (O_TMPFILE), made durable, named, and renamed over the old
// one in one step, so a caller in the door sees the old file or the new one
// and never a part. A full disk, a kill or a crash before the rename leaves
// the old file as it was: the unnamed file vanishes with its descriptor, and
// a private directory left by a killed run is removed by the next run
// (which holds the door directory's fetch lock, so it is no live one).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "support/file_ops.h"
#include "support/result.h"

namespace quillan {

inline constexpr std::string_view kScratchPrefix = ".quillan-fetch-";

class IssueScratch {
 public:
  // The private directory in doorDir (ending in "/"), or why it cannot be
  // made.
  static tarnell::Result<std::unique_ptr<IssueScratch>> Make(
      const std::string& doorDir, tarnell::FileOps& ops = tarnell::RealFileOps());
  // Makes the renames durable, then removes the directory with whatever is
  // left in it.
  ~IssueScratch();
  IssueScratch(const IssueScratch&) = delete;
  IssueScratch& operator=(const IssueScratch&) = delete;

  // Replaces the file at `target` (a path in the door directory) with
  // `bytes`, keeping its permissions; or what went wrong, the old file then
  // untouched.
  tarnell::Result<> Replace(const std::string& target, std::string_view bytes);
  const std::string& path() const { return dir_; }

 private:
  IssueScratch(std::string doorDir, std::string dir, tarnell::FileOps& ops)
      : doorDir_(std::move(doorDir)), dir_(std::move(dir)), ops_(ops) {}
  std::string doorDir_;
  std::string dir_;  // ends in "/"
  tarnell::FileOps& ops_;
};

// Removes the private directories that killed runs left in doorDir.
void RemoveLeftScratch(const std::string& doorDir);

}  // namespace quillan
