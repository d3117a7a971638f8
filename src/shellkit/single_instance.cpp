/*
 * Decides whether a launch hands itself over or becomes the listening instance, and runs the
 * listener in the second case. acquire tries to forward first; only when that yields no handover
 * does it bind the socket and construct the object, whose thread runs serve. serve polls the
 * listening socket, a wake pipe and the connections still being read: accept_launches adds to a
 * list local to that thread, and read_launch moves one entry on by at most one recv per round. The
 * destructor stops and joins the thread before it closes the descriptors the thread polls.
 */
#include "shellkit/single_instance.h"

#include "base/log.h"
#include "base/thread_name.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace shellkit {
namespace {

using Clock = std::chrono::steady_clock;

std::shared_ptr<spdlog::logger> instance_log() { return base::log::get("shellkit::single_instance"); }

// Size of the length prefix; decode_frame_length turns these bytes into the length of the body
// that follows.
constexpr std::size_t kHeaderBytes = 4;

}  // namespace

// A later launch whose message is being read: the header first, then the body it announces.
struct SingleInstance::Pending {
  UniqueFd fd;
  // Fixed when the connection is accepted and not extended by arriving bytes, so a launch that
  // trickles its message cannot keep its place.
  Clock::time_point deadline;
  // Header and body as received so far; read_launch never asks for more than the message still
  // lacks.
  std::string bytes;
  std::size_t body_length = 0;  // known once the header is complete
  bool finished = false;        // handed to the callback or dropped
};

base::Result<SingleInstance::Acquired> SingleInstance::acquire(const Options& options, const LaunchRequest& request,
                                                               Callback callback) {
  auto addr = unix_address(options.socket_path);
  if (!addr) return base::err(addr.error());
  // Two launches may race for the socket: the loser of bind() tries to forward again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto forwarded = forward_launch(options, request);
    if (!forwarded) return forwarded.failure();
    // An empty handover means that no running instance took the launch, so this process goes on to
    // claim the socket.
    if (forwarded.value()) return Acquired{nullptr, forwarded.value()};

    // lstat does not follow links, so a symbolic link at this path counts as "not a socket" and is
    // left alone.
    struct stat st {};
    if (::lstat(options.socket_path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) return base::err(options.socket_path.string() + " exists and is not a socket");
      // Nobody listens on it: a crashed instance left it behind.
      if (::unlink(options.socket_path.c_str()) != 0 && errno != ENOENT)
        return base::err(errno_text("cannot remove stale socket " + options.socket_path.string()));
    }
    // Non-blocking, because accept_launches calls accept4 until it reports that nothing is
    // waiting; a blocking socket would hang the listener thread there.
    UniqueFd sock{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (sock.get() < 0) return base::err(errno_text("cannot create socket"));
    // The socket file gets its mode from the umask at bind, so 077 keeps group and others out from
    // the start. The umask belongs to the whole process and is put back straight after.
    mode_t old_mask = ::umask(077);
    int rc = ::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr.value()), sizeof(sockaddr_un));
    ::umask(old_mask);
    if (rc != 0) {
      if (errno == EADDRINUSE) continue;
      return base::err(errno_text("cannot bind " + options.socket_path.string()));
    }
    if (::listen(sock.get(), 8) != 0) return base::err(errno_text("cannot listen on " + options.socket_path.string()));
    // release passes the descriptor to the new object, whose destructor closes it.
    return Acquired{std::unique_ptr<SingleInstance>(new SingleInstance(options, sock.release(), std::move(callback))),
                    std::nullopt};
  }
  return base::err("cannot take over " + options.socket_path.string());
}

SingleInstance::SingleInstance(Options options, int listen_fd, Callback callback)
    : options_(std::move(options)), listen_fd_(listen_fd), callback_(std::move(callback)) {
  if (!options_.expected_uid) options_.expected_uid = ::geteuid();
  struct stat st {};
  // Remembered so that the destructor can tell its own socket from one a later instance has put at
  // the same path.
  if (::stat(options_.socket_path.c_str(), &st) == 0) socket_inode_ = st.st_ino;
  if (::pipe2(wake_fds_, O_CLOEXEC) != 0) wake_fds_[0] = wake_fds_[1] = -1;
  // Started last, since serve uses the members set above.
  thread_ = std::thread([this] { serve(); });
}

SingleInstance::~SingleInstance() {
  // serve may be blocked in poll without a time-out; a byte in the pipe makes it return.
  if (wake_fds_[1] >= 0) {
    char b = 0;
    [[maybe_unused]] auto n = ::write(wake_fds_[1], &b, 1);
  }
  // Joined before the descriptors are closed, so the thread never polls a number that has been
  // closed or given to another file.
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  for (int fd : wake_fds_)
    if (fd >= 0) ::close(fd);
  // Remove the socket only while it is still the one this instance created.
  struct stat st {};
  if (::stat(options_.socket_path.c_str(), &st) == 0 && st.st_ino == socket_inode_)
    ::unlink(options_.socket_path.c_str());
}

void SingleInstance::serve() {
  base::name_this_thread("single-instance");
  std::vector<Pending> pending;
  std::vector<pollfd> fds;
  for (;;) {
    // Deadlines first: bytes that arrive after a launch's time is up never complete it.
    const auto now = Clock::now();
    std::erase_if(pending, [&](const Pending& launch) {
      if (launch.deadline > now) return false;
      instance_log()->warn("Dropped a launch message: not complete within {} ms", options_.message_timeout.count());
      return true;
    });

    // Slot 0 is the listening socket, slot 1 the wake pipe, and pending[i] sits in slot i + 2.
    fds.assign({{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}});
    for (const auto& launch : pending) fds.push_back({launch.fd.get(), POLLIN, 0});
    int timeout = -1;
    if (!pending.empty()) {
      auto first = std::min_element(pending.begin(), pending.end(),
                                    [](const Pending& a, const Pending& b) { return a.deadline < b.deadline; });
      // Rounded up: with 0.4 ms left, rounding down would give a time-out of 0 and the loop would
      // spin until the deadline. The launches left here all have deadlines after `now`, so the
      // result is at least 1.
      timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(first->deadline - now).count());
    }
    int n = ::poll(fds.data(), fds.size(), timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;  // also when there is no wake pipe: poll skips fd -1

    // Launches already waiting come first; a new one cannot overtake one whose message is complete.
    for (std::size_t i = 0; i < pending.size(); ++i)
      if (fds[i + 2].revents != 0) pending[i].finished = read_launch(pending[i]);
    // Erased only after the loop, because pending[i] matches fds[i + 2] only while no entry moves;
    // accepting also changes the list and so comes last.
    std::erase_if(pending, [](const Pending& launch) { return launch.finished; });
    if (fds[0].revents & POLLIN) accept_launches(pending);
  }
}

void SingleInstance::accept_launches(std::vector<Pending>& pending) {
  for (;;) {
    UniqueFd fd{::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)};
    if (fd.get() < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN: nothing more waiting
    }
    auto peer = peer_credentials(fd.get());
    if (!peer) {
      instance_log()->warn("Dropped a launch message: {}", peer.error());
      continue;
    }
    if (peer.value().uid != *options_.expected_uid) {
      instance_log()->warn("Dropped a launch message from user {}", peer.value().uid);
      continue;
    }
    if (pending.size() >= kMaxPendingLaunches) {
      instance_log()->warn("Dropped a launch message: more than {} launches at once", kMaxPendingLaunches);
      pending.erase(pending.begin());  // the oldest, with the earliest deadline
    }
    pending.push_back({std::move(fd), Clock::now() + options_.message_timeout, {}, 0, false});
  }
}

bool SingleInstance::read_launch(Pending& launch) {
  auto log = instance_log();
  const bool in_header = launch.bytes.size() < kHeaderBytes;
  // With 3 header bytes in, 1 is wanted; with a body of 100 and 54 bytes in, 4 + 100 - 54 = 50
  // are.
  const std::size_t wanted =
      in_header ? kHeaderBytes - launch.bytes.size() : kHeaderBytes + launch.body_length - launch.bytes.size();
  char buffer[16384];
  // A body of 40000 bytes takes at least three calls: 16384, 16384 and 7232.
  ssize_t n = ::recv(launch.fd.get(), buffer, std::min(wanted, sizeof buffer), MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
  // Zero means the other side closed before its message was complete.
  if (n <= 0) {
    log->warn("Dropped a launch message: incomplete {}", in_header ? "header" : "body");
    return true;
  }
  launch.bytes.append(buffer, static_cast<std::size_t>(n));
  if (in_header) {
    if (launch.bytes.size() < kHeaderBytes) return false;
    unsigned char header[kHeaderBytes];
    std::copy_n(reinterpret_cast<const unsigned char*>(launch.bytes.data()), kHeaderBytes, header);
    auto length = decode_frame_length(header);
    if (!length) {
      log->warn("Dropped a launch message: {}", length.error());
      return true;
    }
    launch.body_length = length.value();
    // The body may already be waiting; poll reports unread bytes again in the next round.
    return false;
  }
  if (launch.bytes.size() < kHeaderBytes + launch.body_length) return false;

  auto request = decode_launch_body(launch.bytes.substr(kHeaderBytes));
  if (!request) {
    log->warn("Dropped a launch message: {}", request.error());
    return true;
  }
  // Only a launch that still waits for the answer is acted on: one that gave up has told its user so.
  if (::send(launch.fd.get(), &kLaunchAccepted, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
    log->warn("Dropped a launch message: the launch stopped waiting for the answer");
    return true;
  }
  launch.fd = UniqueFd();
  if (!callback_) return true;
  // An exception that left the thread's function would end the whole process.
  try {
    callback_(request.value());
  } catch (const std::exception& e) {
    log->error("Handling a later launch failed: {}", e.what());
  }
  return true;
}

}  // namespace shellkit
