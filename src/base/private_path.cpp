#include "base/private_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace base {
namespace {

Error errno_error(const std::string& what, const std::filesystem::path& path, int error,
                  PrivatePathErrorKind kind = kPathNotOurs) {
  return err(what + " " + path.string() + ": " + std::strerror(error), kind);
}

// Checks the opened `fd` (of `path`) and gives it `mode`; `kind` is S_IFDIR or S_IFREG.
Status tighten(int fd, const std::filesystem::path& path, mode_t kind, mode_t mode) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno_error("cannot inspect", path, errno);
  if ((st.st_mode & S_IFMT) != kind)
    return err(path.string() + (kind == S_IFDIR ? " is not a folder" : " is not a regular file"), kPathNotOurs);
  if (st.st_uid != ::geteuid()) return err(path.string() + " belongs to another user; left as it is", kPathNotOurs);
  if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0)
    return errno_error("cannot restrict the permissions of", path, errno, kPathModeKept);
  return ok_status();
}

// O_NOFOLLOW refuses a link in the last component with ELOOP; that is the answer worth showing.
Error open_error(const std::filesystem::path& path, int error) {
  if (error == ELOOP) return err(path.string() + " is a link; left as it is", kPathNotOurs);
  if (error == ENOTDIR) return err(path.string() + " is not a folder", kPathNotOurs);
  return errno_error("cannot open", path, error);
}

}  // namespace

Status ensure_private_dir(const std::filesystem::path& dir) {
  if (dir.empty()) return err("no folder given", kPathNotOurs);
  // Parents first, each created as private as the folder itself; parents that exist are not ours to change.
  std::filesystem::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    struct stat st {};
    if (::lstat(parent.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno_error("cannot inspect", parent, errno);
      if (auto made = ensure_private_dir(parent); !made) return made;
    }
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno_error("cannot create", dir, errno);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return open_error(dir, errno);
  auto done = tighten(fd, dir, S_IFDIR, 0700);
  ::close(fd);
  return done;
}

Status ensure_private_file(const std::filesystem::path& file) {
  // O_NONBLOCK: a FIFO put in the file's place must not block the opening.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return open_error(file, errno);
  auto done = tighten(fd, file, S_IFREG, 0600);
  ::close(fd);
  return done;
}

}  // namespace base
