/*
 * Decides where the single instance's socket lives and supplies small pieces for using it.
 * instance_socket_path tries the runtime folder first and falls back to a folder under tmp_root,
 * judging both with check_private_dir; unix_address turns a path into an address for the socket
 * calls. When a system call fails, the error returned carries errno's text.
 */
#include "shellkit/instance_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace shellkit {
namespace fs = std::filesystem;
namespace {

// A folder that only `uid` can enter: owned by it, no access for group or others, not a link.
base::Status check_private_dir(const fs::path& dir, uid_t uid) {
  struct stat st {};
  // lstat looks at the name itself rather than what it points to, so a link fails the folder test
  // below even when its target would pass.
  if (::lstat(dir.c_str(), &st) != 0) return base::err(errno_text("cannot inspect " + dir.string()));
  if (!S_ISDIR(st.st_mode)) return base::err(dir.string() + " is not a folder");
  if (st.st_uid != uid) return base::err(dir.string() + " belongs to another user");
  // Mode 0750 is refused (0750 & 077 is 050), 0700 passes.
  if ((st.st_mode & 077) != 0) return base::err(dir.string() + " is open to other users");
  return base::ok_status();
}

}  // namespace

base::Result<fs::path> instance_socket_path(const std::string& identifier,
                                            const std::optional<std::string>& xdg_runtime_dir, uid_t uid,
                                            const fs::path& tmp_root) {
  if (xdg_runtime_dir && !xdg_runtime_dir->empty() && fs::path(*xdg_runtime_dir).is_absolute() &&
      check_private_dir(*xdg_runtime_dir, uid).ok())
    return fs::path(*xdg_runtime_dir) / (identifier + ".sock");
  fs::path dir = tmp_root / (identifier + "-" + std::to_string(uid));
  // A folder that exists already is no error here, because the check that follows judges it like a
  // new one.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return base::err(errno_text("cannot create " + dir.string()));
  if (auto ok = check_private_dir(dir, uid); !ok) return base::err(ok.error());
  return dir / "instance.sock";
}

base::Result<PeerCredentials> peer_credentials(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return base::err(errno_text("cannot read peer credentials"));
  return PeerCredentials{cred.uid, cred.pid};
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<sockaddr_un> unix_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The size must leave room for the closing NUL: with Linux's 108-byte sun_path, 107 bytes fit
  // and 108 are refused.
  if (path.native().size() >= sizeof(addr.sun_path)) return base::err("socket path too long: " + path.string());
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace shellkit
