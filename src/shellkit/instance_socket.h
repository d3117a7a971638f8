#pragma once
// The per-user socket of the single instance and what its two ends share: where the socket lives, the
// timing and owner both ends insist on, who is at the other end, and a few small socket helpers.
#include "base/result.h"

#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace shellkit {

// The socket for `identifier`: "<runtime dir>/<identifier>.sock" when $XDG_RUNTIME_DIR names a folder
// owned by `uid` and closed to others, else "<tmp_root>/<identifier>-<uid>/instance.sock", whose folder is
// created with mode 0700 and refused when it is a link, another user's or open to others.
base::Result<std::filesystem::path> instance_socket_path(const std::string& identifier,
                                                         const std::optional<std::string>& xdg_runtime_dir, uid_t uid,
                                                         const std::filesystem::path& tmp_root = "/tmp");

struct InstanceOptions {
  std::filesystem::path socket_path;
  // The whole time one launch message may take: for the running instance, from accepting the connection
  // to the complete message; for a later launch, from connecting to the confirmation.
  std::chrono::milliseconds message_timeout{2000};
  // The uid the other end must have; the effective uid of this process unless a test says otherwise.
  std::optional<uid_t> expected_uid;
};

struct PeerCredentials {
  uid_t uid;
  pid_t pid;
};

// The process at the other end of a connected Unix socket; for a connection to a listening socket, the
// process that listens.
base::Result<PeerCredentials> peer_credentials(int fd);

// The confirmation byte the running instance answers an accepted launch with.
inline constexpr char kLaunchAccepted = 'k';

// A file descriptor closed with its owner.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

base::Result<sockaddr_un> unix_address(const std::filesystem::path& path);

// `what` followed by the text of the current errno.
std::string errno_text(const std::string& what);

}  // namespace shellkit
