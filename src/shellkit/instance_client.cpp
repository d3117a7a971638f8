/*
 * Hands a launch to an already running instance over a Unix socket. It connects, checks that the
 * peer runs under the expected user, sends one framed request and waits for a single answer byte.
 * The outcome is an empty optional when nobody listens, a Handover when the instance accepts, and
 * an error otherwise. One deadline taken at the start covers both sending and waiting for the
 * answer, so slow progress does not extend it.
 */
#include "shellkit/instance_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace shellkit {
namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  // Rounds up, so that with 0.3 ms left poll waits 1 ms instead of spinning with a timeout of 0.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, remaining_ms(deadline));
    if (n < 0 && errno == EINTR) continue;
    // Also true when poll reports just an error or a hang-up; the send or recv that follows then
    // brings out the cause.
    return n > 0;
  }
}

base::Error not_confirmed(pid_t pid, const std::string& why) {
  std::string who = pid > 0 ? "the running instance (pid " + std::to_string(pid) + ")" : "the running instance";
  return base::err(who + " did not confirm the launch: " + why, kLaunchNotConfirmed);
}

}  // namespace

base::Result<std::optional<Handover>> forward_launch(const InstanceOptions& options, const LaunchRequest& request) {
  const auto deadline = Clock::now() + options.message_timeout;
  const uid_t expected = options.expected_uid.value_or(::geteuid());
  auto addr = unix_address(options.socket_path);
  if (!addr) return base::err(addr.error());
  UniqueFd sock{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (sock.get() < 0) return base::err(errno_text("cannot create socket"));
  // A listener whose queue is full makes connect() wait; the send timeout bounds that wait.
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(options.message_timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((options.message_timeout.count() % 1000) * 1000);
  ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr.value()), sizeof(sockaddr_un)) != 0) {
    // No socket file, or one with no listener behind it, means that no instance is running, which
    // is not an error.
    if (errno == ENOENT || errno == ECONNREFUSED) return std::optional<Handover>();
    if (errno == EAGAIN || errno == EINPROGRESS || errno == EINTR) return not_confirmed(0, "it accepts no launches");
    return base::err(errno_text("cannot connect to " + options.socket_path.string()));
  }
  auto peer = peer_credentials(sock.get());
  if (!peer) return base::err(peer.error());
  if (peer.value().uid != expected) return base::err("the instance socket is served by another user");
  const pid_t pid = peer.value().pid;

  const std::string frame = encode_launch_request(request);
  std::size_t sent = 0;
  while (sent < frame.size()) {
    if (!wait_ready(sock.get(), POLLOUT, deadline)) return not_confirmed(pid, "it did not take the message in time");
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would by default
    // end the process; MSG_DONTWAIT leaves the waiting to poll, which knows the deadline.
    ssize_t n = ::send(sock.get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return not_confirmed(pid, errno_text("the message could not be sent"));
    sent += static_cast<std::size_t>(n);
  }
  for (;;) {
    if (!wait_ready(sock.get(), POLLIN, deadline))
      return not_confirmed(pid, "no answer within " + std::to_string(options.message_timeout.count()) + " ms");
    char answer = 0;
    ssize_t n = ::recv(sock.get(), &answer, 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n == 0) return not_confirmed(pid, "it closed the connection");
    if (n < 0) return not_confirmed(pid, errno_text("no answer"));
    if (answer != kLaunchAccepted) return not_confirmed(pid, "it gave an unknown answer");
    return std::optional<Handover>(Handover{pid});
  }
}

}  // namespace shellkit
