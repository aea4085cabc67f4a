#include "fetch/section_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/files.h"
#include "support/unique_fd.h"

namespace quillan {
namespace {

using tarnell::UniqueFd;

std::string Reason(const char* what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

// Removes a directory of ours and the files in it (it holds no more).
void RemoveDirectory(const std::string& dir) {
  if (DIR* d = opendir(dir.c_str())) {
    int fd = dirfd(d);
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") unlinkat(fd, name.c_str(), 0);
    }
    closedir(d);
  }
  rmdir(dir.c_str());
}

// A write may take only part: of 10 bytes, a write of 4 leaves 6 for the next turn. A write of 0
// counts as a full disk, so the loop can't spin forever.
bool WriteAll(tarnell::FileOps& ops, int fd, std::string_view bytes, int& err) {
  while (!bytes.empty()) {
    ssize_t n = ops.Write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The new file keeps the old one's owner, group and permissions: run as
// root (from root's crontab, a common slip), fetch would otherwise leave
// root's files the door, running as the BBS's user, cannot read. A file
// new to the directory takes the directory's owner and group then. Owner
// first: a change of owner clears set-ID bits the mode may give back.
void KeepOwnerAndMode(int fd, const std::string& target, const std::string& doorDir) {
  struct stat old {};
  struct stat dir {};
  if (lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    // Not run as root, only a group of one's own can be given; a refusal
    // leaves the new file as it was made.
    if (fchown(fd, old.st_uid, old.st_gid) != 0) errno = 0;
    fchmod(fd, old.st_mode & 07777);
  } else if (geteuid() == 0 && stat(doorDir.c_str(), &dir) == 0) {
    if (fchown(fd, dir.st_uid, dir.st_gid) != 0) errno = 0;
  }
}

}  // namespace

tarnell::Result<std::unique_ptr<IssueScratch>> IssueScratch::Make(const std::string& doorDir,
                                                                  tarnell::FileOps& ops) {
  std::string templ = doorDir + std::string(kScratchPrefix) + "XXXXXX";
  if (!mkdtemp(templ.data()))
    return tarnell::Failed(Reason(("cannot make a directory in " + doorDir).c_str(), errno));
  return std::unique_ptr<IssueScratch>(new IssueScratch(doorDir, templ + "/", ops));
}

IssueScratch::~IssueScratch() {
  int d = open(doorDir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    fsync(d);
    close(d);
  }
  RemoveDirectory(dir_.substr(0, dir_.size() - 1));
}

tarnell::Result<> IssueScratch::Replace(const std::string& target, std::string_view bytes) {
  const std::string named = dir_ + tarnell::FileNameOf(target);
  // A file without a name first; where the file system has no such thing,
  // one named in the private directory from the start.
  bool unnamed = true;
  int raw = ops_.Open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (raw < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    unnamed = false;
    raw = ops_.Open(named.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  }
  if (raw < 0) return tarnell::Failed(Reason("cannot write", errno));
  UniqueFd fd(raw, ops_);
  auto fail = [&](const char* what, int err) {
    fd.Reset();
    if (!unnamed) ops_.Unlink(named.c_str());
    return tarnell::Failed(Reason(what, err));
  };
  int err = 0;
  if (!WriteAll(ops_, fd.get(), bytes, err)) return fail("cannot write", err);
  KeepOwnerAndMode(fd.get(), target, doorDir_);
  if (fsync(fd.get()) != 0) return fail("cannot write", errno);
  if (unnamed) {
    std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) != 0)
      return fail("cannot write", errno);
    unnamed = false;
  }
  if (fd.Close() != 0 && errno != EINTR) return fail("cannot write", errno);
  if (ops_.Rename(named.c_str(), target.c_str()) != 0) {
    int e = errno;
    ops_.Unlink(named.c_str());
    return tarnell::Failed(Reason("cannot replace it", e));
  }
  return {};
}

void RemoveLeftScratch(const std::string& doorDir) {
  DIR* d = opendir(doorDir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.rfind(kScratchPrefix, 0) != 0) continue;
    struct stat st {};
    std::string path = doorDir + name;
    // With lstat a symbolic link of this prefix is not followed, and other users' directories are
    // left alone.
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid())
      RemoveDirectory(path);
  }
  closedir(d);
}

}  // namespace quillan
