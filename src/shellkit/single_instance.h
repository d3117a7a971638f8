#pragma once
// One running instance per user: the first launch listens on a per-user Unix socket; a later launch
// connects, hands over its argument list and working folder, and ends. Both sides check that the other
// runs under the same user (SO_PEERCRED); a socket nobody listens on any more is replaced.
#include "shellkit/instance_message.h"
#include "base/result.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace shellkit {

// The socket for `identifier`: "<runtime dir>/<identifier>.sock" when $XDG_RUNTIME_DIR names a folder
// owned by `uid` and closed to others, else "<tmp_root>/<identifier>-<uid>/instance.sock", whose folder is
// created with mode 0700 and refused when it is a link, another user's or open to others.
base::Result<std::filesystem::path> instance_socket_path(const std::string& identifier,
                                                         const std::optional<std::string>& xdg_runtime_dir, uid_t uid,
                                                         const std::filesystem::path& tmp_root = "/tmp");

// The user id of the process at the other end of a connected Unix socket.
base::Result<uid_t> peer_uid(int fd);

class SingleInstance {
 public:
  // Called on the listener's thread, once per later launch whose message was accepted.
  using Callback = std::function<void(const LaunchRequest&)>;

  struct Options {
    std::filesystem::path socket_path;
    std::chrono::milliseconds io_timeout{2000};
    // The uid a peer must have; the effective uid of this process unless a test says otherwise.
    std::optional<uid_t> expected_uid;
  };

  ~SingleInstance();  // stops listening and removes the socket it created
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Forwards `request` to the running instance (the answer is null) or, when none runs, becomes the
  // running instance and calls `callback` for each later launch.
  static base::Result<std::unique_ptr<SingleInstance>> acquire(const Options& options, const LaunchRequest& request,
                                                               Callback callback);

 private:
  SingleInstance(Options options, int listen_fd, Callback callback);
  void serve();
  void serve_one(int fd);

  Options options_;
  int listen_fd_;
  int wake_fds_[2] = {-1, -1};
  ino_t socket_inode_ = 0;
  Callback callback_;
  std::thread thread_;
};

}  // namespace shellkit
