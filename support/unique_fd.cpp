/*
 * Closes a descriptor only after Release has emptied fd_, so a repeated call closes nothing.
 */
#include "support/unique_fd.h"

#include <cerrno>

namespace tarnell {

int UniqueFd::Close() {
  int fd = Release();
  return fd < 0 ? 0 : ops_->Close(fd);
}

void UniqueFd::Reset() {
  if (fd_ < 0) return;
  int saved = errno;
  ops_->Close(Release());
  errno = saved;
}

}  // namespace tarnell
