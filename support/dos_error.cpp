/*
 * Folds errno values into a few DOS numbers and can end the door with one by throwing through
 * EndDoor.
 */
#include "support/dos_error.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "support/door_exit.h"

namespace tarnell {

int DosErrorFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return 2;
    case ENOTDIR:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return 5;
    case ENOSPC:
    case EDQUOT:
      return 101;
    default:
      return 31;
  }
}

void EndWithFileError(std::string_view path, int err) {
  // ENOENT on a.txt throws code 2 with a reason that starts with "a.txt: ".
  EndDoor(DosErrorFromErrno(err), std::string(path) + ": " + std::strerror(err) + ".");
}

}  // namespace tarnell
