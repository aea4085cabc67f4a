// The few file operations the door needs, on "/"-separated paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/file_ops.h"
#include "support/result.h"
#include "support/unique_fd.h"

namespace tarnell {

// Whether a symbolic link at the path itself may be followed.
enum class Links { kFollow, kRefuse };

// Opens a file the door reads, read-only, and only when it is a regular
// file. The open does not wait (a FIFO without a writer, a device that
// waits for a carrier) and, with Links::kRefuse, does not follow a link at
// the last step of the path. Anything that is no regular file is refused
// with EACCES, as a file the door may not read; a failure gives its errno.
// The descriptor returned blocks as usual again.
Result<UniqueFd, int> OpenForReading(const std::string& path, Links links = Links::kFollow,
                                     FileOps& ops = RealFileOps());
// Reads the descriptor to its end, but never more than max + 1 bytes, so
// that the caller can tell a file over its limit without holding all of
// it; or the errno of a read that failed.
Result<std::string, int> ReadAtMost(int fd, size_t max, FileOps& ops = RealFileOps());
// True when the name is not empty and names a regular file that opens for
// reading.
bool FileExists(std::string_view name, FileOps& ops = RealFileOps());
// Deletes the file (a link itself, never what it points to); errors are
// ignored.
void EraseFile(std::string_view name, FileOps& ops = RealFileOps());
// How a copy went: dosError 0 when it is done; else the DOS error number of
// opening the source, creating the target or putting it in place, or 7 when
// a block was written short (a full disk). A read or a close that fails is
// no ordinary failure: endsDoor says the caller is to end the door with
// dosError as its exit code. No failure leaves a target behind.
struct CopyResult {
  uint16_t dosError = 0;
  bool endsDoor = false;
  bool Done() const { return dosError == 0; }
};
CopyResult CopyFile(std::string_view source, std::string_view target, FileOps& ops = RealFileOps());
// Makes the path current, creating it and missing parents when create is set.
// Errors are not reported.
void EnterDirectory(std::string_view path, bool create);
// The path of `name` inside `dir` ("" or ending in "/"): the exact name when
// it exists there, otherwise the first entry whose name matches without
// regard to case, otherwise dir + name unchanged.
std::string FindFile(std::string_view dir, std::string_view name);
// The name and extension of a path, without directories.
std::string FileNameOf(std::string_view path);
// The current directory, ending in "/".
std::string CurrentDirectory();

}  // namespace tarnell
