// DOS error numbers, which the door reports as exit codes and copy results,
// mapped from errno.
#pragma once

#include <string_view>

namespace tarnell {

// ENOENT 2, ENOTDIR 3, EMFILE/ENFILE 4, EACCES/EPERM/EROFS/EISDIR 5,
// ENOSPC/EDQUOT 101, anything else 31.
int DosErrorFromErrno(int err);
// A file the door must read or write failed: the door ends with the DOS
// error number, and the last words name the file and the system's error.
[[noreturn]] void EndWithFileError(std::string_view path, int err);

}  // namespace tarnell
