#include "shellkit/single_instance.h"

#include "base/log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace shellkit {
namespace fs = std::filesystem;
namespace {

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// A folder that only `uid` can enter: owned by it, no access for group or others, not a link.
base::Status check_private_dir(const fs::path& dir, uid_t uid) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return base::err(errno_text("cannot inspect " + dir.string()));
  if (!S_ISDIR(st.st_mode)) return base::err(dir.string() + " is not a folder");
  if (st.st_uid != uid) return base::err(dir.string() + " belongs to another user");
  if ((st.st_mode & 077) != 0) return base::err(dir.string() + " is open to other users");
  return base::ok_status();
}

base::Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof(addr.sun_path)) return base::err("socket path too long: " + path.string());
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

void set_timeouts(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool read_exact(int fd, char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

constexpr char kAck = 'k';

enum class Connect { Forwarded, NobodyListens };

// Hands the request to a listening instance, after checking it runs as the expected user.
base::Result<Connect> try_forward(const SingleInstance::Options& options, uid_t expected,
                                  const LaunchRequest& request) {
  auto addr = socket_address(options.socket_path);
  if (!addr) return base::err(addr.error());
  Fd sock{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (sock.fd < 0) return base::err(errno_text("cannot create socket"));
  if (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&addr.value()), sizeof(sockaddr_un)) != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED) return Connect::NobodyListens;
    return base::err(errno_text("cannot connect to " + options.socket_path.string()));
  }
  auto uid = peer_uid(sock.fd);
  if (!uid) return base::err(uid.error());
  if (uid.value() != expected) return base::err("the instance socket is served by another user");
  set_timeouts(sock.fd, options.io_timeout);
  auto frame = encode_launch_request(request);
  if (!write_all(sock.fd, frame.data(), frame.size()))
    return base::err(errno_text("cannot send the launch to the running instance"));
  char ack = 0;
  if (!read_exact(sock.fd, &ack, 1) || ack != kAck)
    base::log::get("shellkit::single_instance")->warn("The running instance did not confirm the launch");
  return Connect::Forwarded;
}

}  // namespace

base::Result<fs::path> instance_socket_path(const std::string& identifier,
                                            const std::optional<std::string>& xdg_runtime_dir, uid_t uid,
                                            const fs::path& tmp_root) {
  if (xdg_runtime_dir && !xdg_runtime_dir->empty() && fs::path(*xdg_runtime_dir).is_absolute() &&
      check_private_dir(*xdg_runtime_dir, uid).ok())
    return fs::path(*xdg_runtime_dir) / (identifier + ".sock");
  fs::path dir = tmp_root / (identifier + "-" + std::to_string(uid));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return base::err(errno_text("cannot create " + dir.string()));
  if (auto ok = check_private_dir(dir, uid); !ok) return base::err(ok.error());
  return dir / "instance.sock";
}

base::Result<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return base::err(errno_text("cannot read peer credentials"));
  return cred.uid;
}

base::Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const Options& options,
                                                                      const LaunchRequest& request, Callback callback) {
  const uid_t expected = options.expected_uid.value_or(::geteuid());
  auto addr = socket_address(options.socket_path);
  if (!addr) return base::err(addr.error());
  // Two launches may race for the socket: the loser of bind() tries to forward again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto forwarded = try_forward(options, expected, request);
    if (!forwarded) return base::err(forwarded.error());
    if (forwarded.value() == Connect::Forwarded) return std::unique_ptr<SingleInstance>();

    struct stat st {};
    if (::lstat(options.socket_path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) return base::err(options.socket_path.string() + " exists and is not a socket");
      // Nobody listens on it: a crashed instance left it behind.
      if (::unlink(options.socket_path.c_str()) != 0 && errno != ENOENT)
        return base::err(errno_text("cannot remove stale socket " + options.socket_path.string()));
    }
    Fd sock{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (sock.fd < 0) return base::err(errno_text("cannot create socket"));
    mode_t old_mask = ::umask(077);
    int rc = ::bind(sock.fd, reinterpret_cast<const sockaddr*>(&addr.value()), sizeof(sockaddr_un));
    ::umask(old_mask);
    if (rc != 0) {
      if (errno == EADDRINUSE) continue;
      return base::err(errno_text("cannot bind " + options.socket_path.string()));
    }
    if (::listen(sock.fd, 8) != 0) return base::err(errno_text("cannot listen on " + options.socket_path.string()));
    return std::unique_ptr<SingleInstance>(new SingleInstance(options, sock.release(), std::move(callback)));
  }
  return base::err("cannot take over " + options.socket_path.string());
}

SingleInstance::SingleInstance(Options options, int listen_fd, Callback callback)
    : options_(std::move(options)), listen_fd_(listen_fd), callback_(std::move(callback)) {
  if (!options_.expected_uid) options_.expected_uid = ::geteuid();
  struct stat st {};
  if (::stat(options_.socket_path.c_str(), &st) == 0) socket_inode_ = st.st_ino;
  if (::pipe2(wake_fds_, O_CLOEXEC) != 0) wake_fds_[0] = wake_fds_[1] = -1;
  thread_ = std::thread([this] { serve(); });
}

SingleInstance::~SingleInstance() {
  if (wake_fds_[1] >= 0) {
    char b = 0;
    [[maybe_unused]] auto n = ::write(wake_fds_[1], &b, 1);
  }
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
  pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, wake_fds_[0] >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents & POLLIN) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      serve_one(fd);
      ::close(fd);
    }
  }
}

void SingleInstance::serve_one(int fd) {
  auto log = base::log::get("shellkit::single_instance");
  auto uid = peer_uid(fd);
  if (!uid) {
    log->warn("Dropped a launch message: {}", uid.error());
    return;
  }
  if (uid.value() != *options_.expected_uid) {
    log->warn("Dropped a launch message from user {}", uid.value());
    return;
  }
  set_timeouts(fd, options_.io_timeout);
  unsigned char header[4];
  if (!read_exact(fd, reinterpret_cast<char*>(header), sizeof header)) {
    log->warn("Dropped a launch message: incomplete header");
    return;
  }
  auto length = decode_frame_length(header);
  if (!length) {
    log->warn("Dropped a launch message: {}", length.error());
    return;
  }
  std::string body(length.value(), '\0');
  if (!read_exact(fd, body.data(), body.size())) {
    log->warn("Dropped a launch message: incomplete body");
    return;
  }
  auto request = decode_launch_body(body);
  if (!request) {
    log->warn("Dropped a launch message: {}", request.error());
    return;
  }
  write_all(fd, &kAck, 1);
  if (!callback_) return;
  try {
    callback_(request.value());
  } catch (const std::exception& e) {
    log->error("Handling a later launch failed: {}", e.what());
  }
}

}  // namespace shellkit
