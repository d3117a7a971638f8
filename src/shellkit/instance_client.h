#pragma once
// The later launch's end of the instance socket: hands the launch to the running instance and waits for
// its confirmation, all within one time bound. Needs no window system, so a small launcher can use it.
#include "base/result.h"
#include "shellkit/instance_message.h"
#include "shellkit/instance_socket.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace shellkit {

// The running instance confirmed the launch.
struct Handover {
  pid_t instance_pid;
};

// Error kind of a launch that reached a running instance (or its socket) but got no confirmation in time;
// other errors mean the socket could not be used at all.
enum InstanceErrorKind : std::uint16_t { kLaunchNotConfirmed = 1 };

// Sends `request` to the instance listening on `options.socket_path`. Nothing when nobody listens there.
base::Result<std::optional<Handover>> forward_launch(const InstanceOptions& options, const LaunchRequest& request);

}  // namespace shellkit
