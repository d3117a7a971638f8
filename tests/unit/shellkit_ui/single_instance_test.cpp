#include "shellkit/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace fs = std::filesystem;
using shellkit::LaunchRequest;
using shellkit::SingleInstance;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/velmar-si-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Collects what the running instance receives.
struct Inbox {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<LaunchRequest> received;

  SingleInstance::Callback callback() {
    return [this](const LaunchRequest& r) {
      std::lock_guard g(lock);
      received.push_back(r);
      changed.notify_all();
    };
  }
  // Waits until `n` launches arrived (or a generous deadline passed) and answers what is there.
  std::vector<LaunchRequest> wait_for(size_t n) {
    std::unique_lock g(lock);
    changed.wait_for(g, std::chrono::seconds(10), [&] { return received.size() >= n; });
    return received;
  }
};

int connect_raw(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string frame(const std::string& body, uint32_t announced) {
  std::string out{static_cast<char>(announced >> 24), static_cast<char>(announced >> 16),
                  static_cast<char>(announced >> 8), static_cast<char>(announced)};
  return out + body;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  SingleInstance::Options options() {
    SingleInstance::Options o;
    o.socket_path = dir.path / "app.sock";
    o.io_timeout = std::chrono::milliseconds(500);
    return o;
  }
  std::unique_ptr<SingleInstance> primary() {
    auto acquired = SingleInstance::acquire(options(), {{"velmar"}, "/"}, inbox.callback());
    EXPECT_TRUE(acquired.ok()) << (acquired.ok() ? "" : acquired.error());
    EXPECT_TRUE(acquired.value());
    return std::move(acquired.value());
  }

  TempDir dir;
  Inbox inbox;
};

TEST_F(SingleInstanceTest, LaterLaunchHandsOverItsArgumentsAndFolder) {
  auto first = primary();
  LaunchRequest later{{"/usr/bin/velmar", "--cancel", "ünïcode arg", ""}, "/home/user/Документы"};
  auto second = SingleInstance::acquire(options(), later, nullptr);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_FALSE(second.value()) << "a later launch must not become the running instance";
  auto got = inbox.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], later);
}

TEST_F(SingleInstanceTest, SocketIsPrivateAndRemovedOnExit) {
  {
    auto first = primary();
    struct stat st {};
    ASSERT_EQ(::stat(options().socket_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
  }
  EXPECT_FALSE(fs::exists(options().socket_path));
}

TEST_F(SingleInstanceTest, StaleSocketIsReplaced) {
  // A socket left by a crashed instance: bound, nobody listening.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, options().socket_path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  auto first = primary();
  ASSERT_TRUE(first);
  auto second = SingleInstance::acquire(options(), {{"velmar", "x"}, "/"}, nullptr);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second.value());
  EXPECT_EQ(inbox.wait_for(1).size(), 1u);
}

TEST_F(SingleInstanceTest, NonSocketAtThePathIsNeverRemoved) {
  { std::ofstream(options().socket_path) << "precious"; }
  auto acquired = SingleInstance::acquire(options(), {{"velmar"}, "/"}, nullptr);
  EXPECT_FALSE(acquired.ok());
  EXPECT_TRUE(fs::is_regular_file(options().socket_path));
}

TEST_F(SingleInstanceTest, BadMessagesAreDroppedAndServingGoesOn) {
  auto first = primary();
  const std::string too_big(shellkit::kMaxLaunchMessageBytes + 1, 'x');
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"oversized length", frame("", static_cast<uint32_t>(too_big.size()))},
      {"zero length", frame("", 0)},
      {"not JSON", frame("{nope", 5)},
      {"not an object", frame("[1]", 3)},
      {"argument not text", frame(R"({"args":[1],"cwd":"/"})", 22)},
      {"no folder", frame(R"({"args":[]})", 11)},
      {"truncated body", frame(R"({"args":[)", 100)},
      {"short header", std::string("\0\0", 2)},
  };
  for (const auto& c : cases) {
    int fd = connect_raw(options().socket_path);
    ASSERT_GE(fd, 0) << c.name;
    ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size())) << c.name;
    ::shutdown(fd, SHUT_WR);
    char ack = 0;
    EXPECT_LE(::recv(fd, &ack, 1, 0), 0) << c.name << ": a dropped message must not be confirmed";
    ::close(fd);
  }
  auto later = SingleInstance::acquire(options(), {{"velmar", "--after"}, "/"}, nullptr);
  ASSERT_TRUE(later.ok());
  auto got = inbox.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args.back(), "--after");
}

TEST_F(SingleInstanceTest, PeerOfAnotherUserIsRefusedBothWays) {
  // The instance expects another uid than ours: our launch is a stranger to it.
  auto strict = options();
  strict.expected_uid = ::geteuid() + 1;
  auto first = SingleInstance::acquire(strict, {{"velmar"}, "/"}, inbox.callback());
  ASSERT_TRUE(first.ok() && first.value());
  // The later launch, expecting our own uid, finds the listener is ours and sends; the listener drops it.
  // Depending on how fast the listener hangs up, the send completes or fails: either way the later launch
  // does not become the instance.
  auto later = SingleInstance::acquire(options(), {{"velmar", "--cancel"}, "/"}, nullptr);
  EXPECT_TRUE(!later.ok() || !later.value());
  // A later launch that expects a different owner refuses to hand anything to this listener.
  auto wary = SingleInstance::acquire(strict, {{"velmar"}, "/"}, nullptr);
  EXPECT_FALSE(wary.ok());
  first.value().reset();  // joins the listener: everything sent has been handled
  EXPECT_TRUE(inbox.received.empty());
}

TEST(InstanceSocketPath, UsesAPrivateRuntimeDirElseAPrivateTmpFolder) {
  TempDir dir;
  fs::path runtime = dir.path / "run";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  uid_t uid = ::geteuid();

  auto in_runtime = shellkit::instance_socket_path("app.velmar", runtime.string(), uid, dir.path);
  ASSERT_TRUE(in_runtime.ok());
  EXPECT_EQ(in_runtime.value(), runtime / "app.velmar.sock");

  // A runtime folder open to others, a relative one or none: the private folder under the tmp root.
  fs::permissions(runtime, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                  fs::perm_options::replace);
  for (std::optional<std::string> xdg : {std::optional<std::string>(runtime.string()),
                                         std::optional<std::string>("relative"), std::optional<std::string>()}) {
    auto fallback = shellkit::instance_socket_path("app.velmar", xdg, uid, dir.path);
    ASSERT_TRUE(fallback.ok()) << fallback.error();
    fs::path expected_dir = dir.path / ("app.velmar-" + std::to_string(uid));
    EXPECT_EQ(fallback.value(), expected_dir / "instance.sock");
    EXPECT_EQ(fs::status(expected_dir).permissions(), fs::perms::owner_all);
  }
}

TEST(InstanceSocketPath, RefusesATmpFolderOthersCanEnterOrALink) {
  TempDir dir;
  uid_t uid = ::geteuid();
  fs::path folder = dir.path / ("app.velmar-" + std::to_string(uid));
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::all, fs::perm_options::replace);
  EXPECT_FALSE(shellkit::instance_socket_path("app.velmar", std::nullopt, uid, dir.path).ok());

  fs::remove(folder);
  fs::path elsewhere = dir.path / "elsewhere";
  fs::create_directory(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directory_symlink(elsewhere, folder);
  EXPECT_FALSE(shellkit::instance_socket_path("app.velmar", std::nullopt, uid, dir.path).ok());
}

}  // namespace
