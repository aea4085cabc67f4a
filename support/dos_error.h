// DOS error numbers, which the door reports as exit codes and copy results,
// mapped from errno.
#pragma once

namespace tarnell {

// ENOENT 2, ENOTDIR 3, EMFILE/ENFILE 4, EACCES/EPERM/EROFS/EISDIR 5,
// ENOSPC/EDQUOT 101, anything else 31.
int DosErrorFromErrno(int err);

}  // namespace tarnell
