#pragma once
// One running instance per user: the first launch listens on a per-user Unix socket; a later launch
// connects, hands over its argument list and working folder, and ends. Both sides check that the other
// runs under the same user (SO_PEERCRED); a socket nobody listens on any more is replaced.
//
// The running instance reads all pending launches side by side, each within the message time bound, so
// a launch that stalls or never writes cannot hold back the ones behind it.
#include "base/result.h"
#include "shellkit/instance_client.h"
#include "shellkit/instance_message.h"
#include "shellkit/instance_socket.h"

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace shellkit {

// Launches read at the same time; when one more arrives, the one waiting longest is dropped.
inline constexpr std::size_t kMaxPendingLaunches = 16;

class SingleInstance {
 public:
  // Called on the listener's thread, once per later launch whose message was accepted and confirmed, in
  // the order their messages were complete.
  using Callback = std::function<void(const LaunchRequest&)>;
  using Options = InstanceOptions;

  // Either this process now serves later launches, or it handed its launch to the running instance.
  struct Acquired {
    std::unique_ptr<SingleInstance> instance;
    std::optional<Handover> handover;
  };

  ~SingleInstance();  // stops listening and removes the socket it created
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Forwards `request` to the running instance or, when none runs, becomes the running instance and calls
  // `callback` for each later launch. A launch the running instance did not confirm is an error of kind
  // kLaunchNotConfirmed.
  static base::Result<Acquired> acquire(const Options& options, const LaunchRequest& request, Callback callback);

 private:
  struct Pending;
  SingleInstance(Options options, int listen_fd, Callback callback);
  void serve();
  void accept_launches(std::vector<Pending>& pending);
  // True when `launch` is finished with: handed to the callback or dropped.
  bool read_launch(Pending& launch);

  Options options_;
  int listen_fd_;
  int wake_fds_[2] = {-1, -1};
  ino_t socket_inode_ = 0;
  Callback callback_;
  std::thread thread_;
};

}  // namespace shellkit
