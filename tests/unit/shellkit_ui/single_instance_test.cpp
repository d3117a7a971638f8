/*
 * Checks how a running instance takes over later launches, with real Unix sockets in temporary
 * folders. acquire() either returns the instance, which listens and passes requests to a callback,
 * or hands the launch to the one already listening. The callback runs on the listener's side, so
 * requests are gathered under a mutex and awaited, or read once the instance has been reset and
 * its listener joined. Raw sockets play the launches that are slow, broken or silent, and the
 * listeners that give no proper answer. The last tests cover where the socket is placed.
 */
#include "shellkit/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using shellkit::LaunchRequest;
using shellkit::SingleInstance;

namespace {

// Owns a fresh folder and removes it with its content, so tests never meet at the same socket. The
// short path under /tmp also leaves room in sun_path, which holds 108 bytes on Linux.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp replaces the X's in place, so this has to be a writable array.
    char tmpl[] = "/tmp/velmar-si-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Collects what the running instance receives.
struct Inbox {
  // Guards `received`, which the listener fills while the test waits for it.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<LaunchRequest> received;

  // The callback keeps a pointer to this Inbox, which therefore has to outlive the instance it is
  // given to.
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
    // The predicate is tested before sleeping, so a launch that arrived before this call is not
    // missed. After a timeout the shorter list is returned and the caller's size check fails.
    changed.wait_for(g, std::chrono::seconds(10), [&] { return received.size() >= n; });
    return received;
  }
};

// Returns a connected descriptor for the caller to close, or -1. It goes around acquire(), so a
// test can send broken messages, parts of one or nothing.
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

// The announced length is separate from the body, so that the two can disagree. It goes out high
// byte first: 100 becomes 0, 0, 0, 100.
std::string frame(const std::string& body, uint32_t announced) {
  std::string out{static_cast<char>(announced >> 24), static_cast<char>(announced >> 16),
                  static_cast<char>(announced >> 8), static_cast<char>(announced)};
  return out + body;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  // Launches meet because they use the same socket path, so a test can build these options anew
  // for each of them.
  SingleInstance::Options options() {
    SingleInstance::Options o;
    o.socket_path = dir.path / "app.sock";
    o.message_timeout = std::chrono::milliseconds(500);
    return o;
  }
  // Starts the listening instance as the first launch. A test keeps it in a local variable, which
  // ends before the fixture and so before `inbox`, where the callback writes.
  std::unique_ptr<SingleInstance> primary() {
    auto acquired = SingleInstance::acquire(options(), {{"velmar"}, "/"}, inbox.callback());
    EXPECT_TRUE(acquired.ok()) << (acquired.ok() ? "" : acquired.error());
    EXPECT_TRUE(acquired.value().instance);
    return std::move(acquired.value().instance);
  }

  TempDir dir;
  Inbox inbox;
};

TEST_F(SingleInstanceTest, LaterLaunchHandsOverItsArgumentsAndFolder) {
  auto first = primary();
  // Quoting-free text is not enough here: an empty argument and non-ASCII letters have to arrive
  // unchanged too.
  LaunchRequest later{{"/usr/bin/velmar", "--cancel", "ünïcode arg", ""}, "/home/user/Документы"};
  auto second = SingleInstance::acquire(options(), later, nullptr);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_FALSE(second.value().instance) << "a later launch must not become the running instance";
  ASSERT_TRUE(second.value().handover);
  // Both ends live in this process, so the pid of the running instance is our own.
  EXPECT_EQ(second.value().handover->instance_pid, ::getpid());
  auto got = inbox.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], later);
}

TEST_F(SingleInstanceTest, SocketIsPrivateAndRemovedOnExit) {
  {
    auto first = primary();
    struct stat st {};
    ASSERT_EQ(::stat(options().socket_path.c_str(), &st), 0);
    // The mask 077 picks the bits of group and others, so 0 means that only the owner has access.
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
  // Binding creates the socket file and closing the descriptor does not remove it, so the path
  // stays while connecting to it is refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  auto first = primary();
  ASSERT_TRUE(first);
  // A second launch shows that the new socket is served, beyond the old one being out of the way.
  auto second = SingleInstance::acquire(options(), {{"velmar", "x"}, "/"}, nullptr);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second.value().instance);
  EXPECT_EQ(inbox.wait_for(1).size(), 1u);
}

TEST_F(SingleInstanceTest, NonSocketAtThePathIsNeverRemoved) {
  { std::ofstream(options().socket_path) << "precious"; }
  auto acquired = SingleInstance::acquire(options(), {{"velmar"}, "/"}, nullptr);
  // A regular file cannot be a leftover socket, so acquire() gives up instead of clearing the
  // path.
  EXPECT_FALSE(acquired.ok());
  EXPECT_TRUE(fs::is_regular_file(options().socket_path));
}

TEST_F(SingleInstanceTest, BadMessagesAreDroppedAndServingGoesOn) {
  auto first = primary();
  // Only its size is used, as a length one above the limit.
  const std::string too_big(shellkit::kMaxLaunchMessageBytes + 1, 'x');
  // The cases from "not JSON" to "no folder" announce their true length, so it is their content
  // that fails. The truncated body announces 100 bytes and sends 9, and the short header sends two
  // of its four bytes.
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
    // MSG_NOSIGNAL turns a hang-up by the listener into an error; without it SIGPIPE would end the
    // test process.
    ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size())) << c.name;
    ::shutdown(fd, SHUT_WR);
    char ack = 0;
    // A closed connection gives 0 and a reset one -1, while a confirmation would give 1.
    EXPECT_LE(::recv(fd, &ack, 1, 0), 0) << c.name << ": a dropped message must not be confirmed";
    ::close(fd);
  }
  auto later = SingleInstance::acquire(options(), {{"velmar", "--after"}, "/"}, nullptr);
  ASSERT_TRUE(later.ok());
  // The first launch in the inbox is this one, so none of the bad messages reached the callback.
  auto got = inbox.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args.back(), "--after");
}

TEST_F(SingleInstanceTest, PeerOfAnotherUserIsRefusedBothWays) {
  // The instance expects another uid than ours: our launch is a stranger to it.
  auto strict = options();
  // Both ends run under one uid, so a stranger is imitated by expecting the next uid.
  strict.expected_uid = ::geteuid() + 1;
  auto first = SingleInstance::acquire(strict, {{"velmar"}, "/"}, inbox.callback());
  ASSERT_TRUE(first.ok() && first.value().instance);
  // The later launch, expecting our own uid, finds the listener is ours and sends; the listener drops it.
  // Depending on how fast the listener hangs up, the send completes or fails: either way the later launch
  // does not become the instance.
  auto later = SingleInstance::acquire(options(), {{"velmar", "--cancel"}, "/"}, nullptr);
  EXPECT_TRUE(!later.ok() || !later.value().instance);
  // A later launch that expects a different owner refuses to hand anything to this listener.
  auto wary = SingleInstance::acquire(strict, {{"velmar"}, "/"}, nullptr);
  EXPECT_FALSE(wary.ok());
  first.value().instance.reset();  // joins the listener: everything sent has been handled
  // Read without the lock, as the joined listener can no longer write to it.
  EXPECT_TRUE(inbox.received.empty());
}

// True while the running instance still holds the connection open (it has not dropped it).
bool still_connected(int fd) {
  char c = 0;
  // With MSG_DONTWAIT an open connection that has nothing to read fails with EAGAIN, while a
  // closed one gives 0. A byte that is waiting would be consumed and make the answer false.
  return ::recv(fd, &c, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
}

TEST_F(SingleInstanceTest, SlowLaunchesDoNotHoldBackLaterOnes) {
  auto slow_options = options();
  // Long enough not to run out during the test. With the usual 500 ms the stalled connections
  // could be dropped for lateness, and the checks that they are still open would fail.
  slow_options.message_timeout = std::chrono::seconds(20);
  auto acquired = SingleInstance::acquire(slow_options, {{"velmar"}, "/"}, inbox.callback());
  ASSERT_TRUE(acquired.ok() && acquired.value().instance);

  // One launch connects and says nothing; another has sent half of its message.
  int silent = connect_raw(slow_options.socket_path);
  int halfway = connect_raw(slow_options.socket_path);
  ASSERT_GE(silent, 0);
  ASSERT_GE(halfway, 0);
  const std::string slow_frame = shellkit::encode_launch_request({{"velmar", "--slow"}, "/"});
  const std::size_t half = slow_frame.size() / 2;
  ASSERT_EQ(::send(halfway, slow_frame.data(), half, MSG_NOSIGNAL), static_cast<ssize_t>(half));

  auto later = SingleInstance::acquire(slow_options, {{"velmar", "--toggle-transcription"}, "/"}, nullptr);
  ASSERT_TRUE(later.ok()) << later.error();
  ASSERT_TRUE(later.value().handover);
  auto got = inbox.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args.back(), "--toggle-transcription");
  EXPECT_TRUE(still_connected(silent)) << "the later launch was served only after the silent one was dropped";
  EXPECT_TRUE(still_connected(halfway));

  // The slow launch completes in its own time and is served after the one that overtook it.
  const std::size_t rest = slow_frame.size() - half;
  ASSERT_EQ(::send(halfway, slow_frame.data() + half, rest, MSG_NOSIGNAL), static_cast<ssize_t>(rest));
  // The list is cumulative, so 2 counts the launch that overtook this one as well.
  got = inbox.wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].args.back(), "--slow");
  char ack = 0;
  // The confirmation is a single byte sent back on the launch's own connection.
  EXPECT_EQ(::recv(halfway, &ack, 1, 0), 1);
  EXPECT_EQ(ack, shellkit::kLaunchAccepted);
  ::close(silent);
  ::close(halfway);
}

TEST_F(SingleInstanceTest, ALaunchGetsOneTimeBoundForItsWholeMessage) {
  auto first = primary();  // 500 ms for a whole message
  // Each byte arrives well within the bound of the one before; the whole message would take seconds.
  const std::string frame = shellkit::encode_launch_request({{"velmar", "--trickle", std::string(40, 'x')}, "/"});
  int fd = connect_raw(options().socket_path);
  ASSERT_GE(fd, 0);
  std::size_t sent = 0;
  // At 100 ms a byte the 500 ms are used up after about five bytes. The frame has more than 40, so
  // a bound that started again with each byte would let it run for over four seconds.
  for (; sent < frame.size(); ++sent) {
    // A send fails only once the listener has closed its end, so the check below asks for an
    // unfinished frame and not for an exact count.
    if (::send(fd, frame.data() + sent, 1, MSG_NOSIGNAL) != 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_LT(sent, frame.size()) << "the running instance read a message for longer than its time bound";
  ::close(fd);
  auto later = SingleInstance::acquire(options(), {{"velmar", "--after"}, "/"}, nullptr);
  ASSERT_TRUE(later.ok()) << later.error();
  auto got = inbox.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args.back(), "--after");
}

TEST_F(SingleInstanceTest, AFloodOfSilentConnectionsCannotLockLaunchesOut) {
  auto slow_options = options();
  // Too long to run out here, so room for the later launch cannot come from expired connections.
  slow_options.message_timeout = std::chrono::seconds(20);
  auto acquired = SingleInstance::acquire(slow_options, {{"velmar"}, "/"}, inbox.callback());
  ASSERT_TRUE(acquired.ok() && acquired.value().instance);
  std::vector<int> silent;
  // Four more than may be pending, so the limit is passed before the real launch connects.
  for (std::size_t i = 0; i < shellkit::kMaxPendingLaunches + 4; ++i) {
    silent.push_back(connect_raw(slow_options.socket_path));
    ASSERT_GE(silent.back(), 0);
  }
  auto later = SingleInstance::acquire(slow_options, {{"velmar", "--cancel"}, "/"}, nullptr);
  ASSERT_TRUE(later.ok()) << later.error();
  ASSERT_TRUE(later.value().handover);
  ASSERT_EQ(inbox.wait_for(1).size(), 1u);
  // To make room, the connections waiting longest were dropped.
  EXPECT_FALSE(still_connected(silent.front()));
  for (int fd : silent) ::close(fd);
}

TEST_F(SingleInstanceTest, ALaunchThatStoppedWaitingIsNotActedOn) {
  // The running instance is busy with one launch while another sends its message and gives up.
  auto patient = options();
  patient.message_timeout = std::chrono::seconds(20);
  // Held by the test to keep the callback inside the --busy launch.
  std::mutex gate;
  std::vector<std::string> handled;
  std::mutex handled_lock;
  auto acquired = SingleInstance::acquire(patient, {{"velmar"}, "/"}, [&](const LaunchRequest& r) {
    // The guard lives for this one statement: it waits until the gate opens and releases it at
    // once.
    if (r.args.back() == "--busy") std::lock_guard wait_for_gate(gate);
    std::lock_guard g(handled_lock);
    handled.push_back(r.args.back());
  });
  ASSERT_TRUE(acquired.ok() && acquired.value().instance);
  // Has to be taken before --busy is sent, or the callback could pass the gate without waiting.
  std::unique_lock hold(gate);  // released before the instance ends, whatever fails
  auto busy = SingleInstance::acquire(patient, {{"velmar", "--busy"}, "/"}, nullptr);
  // The handover succeeds although the callback cannot get past the gate, so the confirmation does
  // not wait for the callback to finish.
  ASSERT_TRUE(busy.ok() && busy.value().handover);

  int gave_up = connect_raw(patient.socket_path);
  ASSERT_GE(gave_up, 0);
  const std::string frame = shellkit::encode_launch_request({{"velmar", "--gave-up"}, "/"});
  // The message is whole and valid; what sets it apart is that the connection closes before an
  // answer is read.
  ASSERT_EQ(::send(gave_up, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
  ::close(gave_up);

  // On a thread of its own, because the instance may be unable to answer until this thread opens
  // the gate below.
  std::thread waiting([&] { (void)SingleInstance::acquire(patient, {{"velmar", "--waits"}, "/"}, nullptr); });
  hold.unlock();
  waiting.join();
  acquired.value().instance.reset();  // joins the listener: everything sent has been handled
  // --gave-up is absent although its message was sent before the one from --waits, which was still
  // handled.
  EXPECT_EQ(handled, (std::vector<std::string>{"--busy", "--waits"}));
}

// A socket that listens but does not answer as the running instance does.
enum class Listener { NeverAccepts, ClosesWithoutAnswer, AnswersNonsense };

TEST(ForwardLaunch, NoConfirmationIsAnErrorNamingTheInstance) {
  for (Listener behaviour : {Listener::NeverAccepts, Listener::ClosesWithoutAnswer, Listener::AnswersNonsense}) {
    TempDir dir;
    shellkit::InstanceOptions options;
    options.socket_path = dir.path / "app.sock";
    options.message_timeout = std::chrono::milliseconds(300);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, options.socket_path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The kernel completes a connect from the backlog without an accept, so NeverAccepts is met as
    // silence and not as a refused connection.
    ASSERT_EQ(::listen(listener, 4), 0);
    std::thread server([&] {
      // The connection stays in the backlog, and forward_launch() has to stop by its own bound of
      // 300 ms.
      if (behaviour == Listener::NeverAccepts) return;
      int fd = ::accept(listener, nullptr, nullptr);
      char header[4];
      (void)::recv(fd, header, sizeof header, MSG_WAITALL);
      // A byte other than kLaunchAccepted does not count as a confirmation.
      if (behaviour == Listener::AnswersNonsense) (void)::send(fd, "?", 1, MSG_NOSIGNAL);
      ::close(fd);
    });
    auto forwarded = shellkit::forward_launch(options, {{"velmar", "--cancel"}, "/"});
    server.join();
    ::close(listener);
    // Tells in a failure which behaviour was running: 0, 1 or 2 in the order of the enum.
    const int row = static_cast<int>(behaviour);
    ASSERT_FALSE(forwarded.ok()) << row;
    EXPECT_EQ(forwarded.failure().kind, shellkit::kLaunchNotConfirmed) << row;
    // The listener belongs to this process, so the error has to name our own pid.
    EXPECT_NE(forwarded.error().find("(pid " + std::to_string(::getpid()) + ") did not confirm"), std::string::npos)
        << row << ": " << forwarded.error();
  }
}

TEST(ForwardLaunch, NobodyListeningIsNoError) {
  TempDir dir;
  shellkit::InstanceOptions options;
  options.socket_path = dir.path / "app.sock";
  auto forwarded = shellkit::forward_launch(options, {{"velmar"}, "/"});
  ASSERT_TRUE(forwarded.ok()) << forwarded.error();
  // An empty answer means that nobody was there to take the launch, as distinct from a listener
  // that did not confirm it.
  EXPECT_FALSE(forwarded.value());
}

TEST(InstanceSocketPath, UsesAPrivateRuntimeDirElseAPrivateTmpFolder) {
  TempDir dir;
  fs::path runtime = dir.path / "run";
  fs::create_directory(runtime);
  // Sets mode 700 whatever the umask left at creation, since the folder is used only if it is
  // closed to others.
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
    // The first round creates the private folder; the next two find it in place and have to accept
    // it.
    auto fallback = shellkit::instance_socket_path("app.velmar", xdg, uid, dir.path);
    ASSERT_TRUE(fallback.ok()) << fallback.error();
    // The uid is part of the name, so users sharing a tmp root get separate folders: uid 1000
    // gives app.velmar-1000.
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
  // The folder has the right owner but mode 777, and that alone makes the call fail.
  fs::permissions(folder, fs::perms::all, fs::perm_options::replace);
  EXPECT_FALSE(shellkit::instance_socket_path("app.velmar", std::nullopt, uid, dir.path).ok());

  fs::remove(folder);
  fs::path elsewhere = dir.path / "elsewhere";
  fs::create_directory(elsewhere);
  // The target of the link is closed to others, so the refusal below comes from the link itself
  // and not from the mode.
  fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directory_symlink(elsewhere, folder);
  EXPECT_FALSE(shellkit::instance_socket_path("app.velmar", std::nullopt, uid, dir.path).ok());
}

}  // namespace
