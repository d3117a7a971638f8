// The five cloud commands through the dispatcher, as the pages call them: a whole sign-in, send and
// sign-out against a loopback service named by the environment, and the missing manager.
#include "app/bridge/dispatcher.h"
#include "cloud_fixture.h"
#include "fake_cloud_service.h"
#include "managers/history/history_manager.h"
#include "shellkit/runtime.h"
#include "base/log.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <atomic>
#include <future>

namespace velmar::cloud::test {
namespace {

using nlohmann::json;

// What a page would get back: the success flag, and the result as JSON. When ok is false, value
// holds the error text as a JSON string, which is why the tests compare it with plain strings.
struct Answer {
  bool ok = false;
  json value;
};

// Every log line of every target while it lives.
class AllLogs {
 public:
  // The old level is read before trace is set, because the destructor puts it back. The targets
  // are refreshed last, once both the sink and the level have changed.
  AllLogs() {
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
    spdlog::default_logger()->sinks().push_back(sink_);
    level_ = spdlog::default_logger()->level();
    spdlog::default_logger()->set_level(spdlog::level::trace);
    base::log::refresh_targets();
  }
  // The sink writes into stream_, so it must leave the default logger here, before the members are
  // destroyed. Otherwise a later log line would write into a dead stream.
  ~AllLogs() {
    std::erase(spdlog::default_logger()->sinks(), sink_);
    spdlog::default_logger()->set_level(level_);
    base::log::refresh_targets();
  }
  std::string text() {
    // Flushes the registered loggers first, so that the text read below holds what they have
    // logged up to now.
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    return stream_.str();
  }

 private:
  // Declared before sink_, which keeps a reference to it, so the stream is built first and
  // destroyed last.
  std::ostringstream stream_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
  spdlog::level::level_enum level_;
};

// Builds the state with a runtime and a history manager, but no cloud manager. A test that needs
// one registers it itself, and the last test relies on its absence. state stands before dispatcher
// because the dispatcher's initializer dereferences it.
struct CloudCommands : ::testing::Test {
  test_support::TempDir dir;
  std::shared_ptr<shellkit::AppState> state = std::make_shared<shellkit::AppState>();
  bridge::Dispatcher dispatcher{*state, {}};
  std::shared_ptr<history::HistoryManager> history;

  void SetUp() override {
    state->manage(std::make_shared<shellkit::Runtime>(2, 1));
    history::HistoryManagerOptions options;
    options.data_dir = dir.path();
    options.settings = [] { return history::HistorySettings{}; };
    auto created = history::HistoryManager::create(std::move(options));
    ASSERT_TRUE(created) << created.error();
    history = created.value();
    state->manage(history);
  }
  // Runs before the fixture's members are destroyed, so the runtime shuts down while the folder,
  // the state and the history manager still exist.
  void TearDown() override { state->try_get<shellkit::Runtime>()->shutdown(); }

  // Turns the dispatcher's callback into a plain return value by waiting on a promise. The promise
  // and the counter are shared and captured by value, so a reply that comes late still finds them
  // alive.
  Answer call(const std::string& name, json args = json::object()) {
    auto answered = std::make_shared<std::promise<Answer>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    EXPECT_TRUE(dispatcher.invoke_handler({name, std::move(args), "main", [answered, count](bool ok, auto value) {
                                             // fetch_add returns the count before the increment: 0
                                             // for the first reply, which is kept, and 1 or more
                                             // for a repeat, which is dropped. A second set_value
                                             // on the same promise would throw.
                                             if (count->fetch_add(1) == 0) answered->set_value({ok, json(value)});
                                           }}));
    auto future = answered->get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready) << name;
    return future.get();
  }
};

TEST_F(CloudCommands, SignInSendAndSignOutAgainstTheServiceTheEnvironmentNames) {
  FakeCloudService service;
  std::atomic<int> polls{0};
  service.on("/api/desktop/device/start",
             Reply{200, R"({"deviceCode":"dev-code-77","userCode":"WXYZ-9","verificationUrl":"https://v.test/d"})"});
  service.on("/api/desktop/device/poll", [&](const Request& request) {
    EXPECT_EQ(request.body, R"({"deviceCode":"dev-code-77"})");
    // polls++ yields the old value, so the first poll sees 0 and gets pending, and the second sees
    // 1 and gets the approval.
    if (polls++ == 0) return Reply{200, R"({"status":"pending"})"};
    return Reply{200, R"({"status":"approved","token":"tok-S3CRET","user":{"email":"ann@b.test","name":"Ann"}})"};
  });
  service.on("/api/desktop/recordings", [](const Request& request) {
    auto parts = parse_multipart(request);
    // The order of the tests matters: parts is dereferenced only after it is known to hold a
    // value, and index 4 is read only when there are five parts. A wrong upload gets a 401, which
    // makes the send command below fail.
    if (request.header("authorization") != "Bearer tok-S3CRET" || !parts || parts->size() != 5 ||
        (*parts)[4].data != "hello cloud")
      return Reply{401, "unexpected upload", "text/plain"};
    return Reply{201, R"({"recordingId":"rec-1"})"};
  });
  // The added slash checks that the origin is trimmed: left in place, it would double the slash
  // before "/api" and miss the paths registered above. The manager reads the variable through
  // cloud_api_origin, so it has to stay set while the commands run.
  setenv(kCloudOriginVariable, (service.origin() + "/").c_str(), 1);
  auto vault = std::make_shared<FakeVault>();
  state->manage(make_manager(dir, vault));
  // The history entry saved next refers to this file by name, so the file has to be in the
  // recordings folder before the send.
  write_text(history->recordings_dir() / "velmar-1.wav", "RIFF....WAVE");
  auto entry = history->save_transcription({"velmar-1.wav", "hello cloud", false, std::nullopt, std::nullopt, 500});
  ASSERT_TRUE(entry);

  // Starts before the first command, so the search at the end covers the sign-in, the upload and
  // the sign-out.
  AllLogs logs;
  const json signed_out = {
      {"connected", false}, {"email", nullptr}, {"name", nullptr}, {"verificationUrl", nullptr}, {"userCode", nullptr}};
  EXPECT_EQ(call("get_cloud_status").value, signed_out);
  Answer started = call("start_cloud_login");
  ASSERT_TRUE(started.ok) << started.value;
  EXPECT_EQ(started.value, json({{"connected", false},
                                 {"email", nullptr},
                                 {"name", nullptr},
                                 {"verificationUrl", "https://v.test/d"},
                                 {"userCode", "WXYZ-9"}}));
  // A pending answer repeats the user code but not the address, which only the start command
  // returns.
  EXPECT_EQ(call("poll_cloud_login").value, json({{"connected", false},
                                                  {"email", nullptr},
                                                  {"name", nullptr},
                                                  {"verificationUrl", nullptr},
                                                  {"userCode", "WXYZ-9"}}));
  const json signed_in = {{"connected", true},
                          {"email", "ann@b.test"},
                          {"name", "Ann"},
                          {"verificationUrl", nullptr},
                          {"userCode", nullptr}};
  EXPECT_EQ(call("poll_cloud_login").value, signed_in);
  EXPECT_EQ(call("get_cloud_status").value, signed_in);
  Answer sent = call("send_history_to_cloud", {{"id", entry.value().id}});
  EXPECT_TRUE(sent.ok);
  EXPECT_EQ(sent.value, "rec-1");
  EXPECT_EQ(vault->token, "tok-S3CRET");
  // The sign-in store and everything else in the data folder hold neither the token nor the device code.
  ASSERT_TRUE(std::filesystem::exists(store_file(dir)));
  // The check that the store file exists comes first; without it these searches would also pass if
  // nothing had been written.
  EXPECT_FALSE(folder_holds(dir.path(), "tok-S3CRET"));
  EXPECT_FALSE(folder_holds(dir.path(), "dev-code-77"));

  Answer logged_out = call("logout_cloud");
  EXPECT_TRUE(logged_out.ok);
  EXPECT_EQ(logged_out.value, signed_out);
  EXPECT_FALSE(vault->token);
  EXPECT_EQ(call("get_cloud_status").value, signed_out);
  // Sends the same entry that went through before, so the sign-out is what makes this call fail.
  Answer after = call("send_history_to_cloud", {{"id", entry.value().id}});
  EXPECT_FALSE(after.ok);
  EXPECT_EQ(after.value, "Сначала подключите Velmar Cloud в настройках");

  const std::string log_text = logs.text();
  EXPECT_EQ(log_text.find("tok-S3CRET"), std::string::npos) << log_text;
  EXPECT_EQ(log_text.find("dev-code-77"), std::string::npos) << log_text;
  EXPECT_EQ(log_text.find("Bearer"), std::string::npos) << log_text;
  unsetenv(kCloudOriginVariable);
}

TEST_F(CloudCommands, LogoutThatLeavesTheTokenStoredIsAnError) {
  auto vault = std::make_shared<FakeVault>();
  auto manager = make_manager(dir, vault);
  ASSERT_TRUE(manager->complete_sign_in({"tok", std::nullopt, std::nullopt, std::nullopt}));
  state->manage(manager);
  // Set only after the sign-in has stored its token, so that just the removal fails. The answer
  // then carries the vault's own error text.
  vault->refuse_removal = true;
  Answer answer = call("logout_cloud");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "secret store: the entry is locked");
  // The secret store may prompt: the thread that delivers page calls never waits for it.
  EXPECT_NE(vault->remover, std::this_thread::get_id());
}

// The send row passes an id, so its error comes from the missing manager and not from a missing
// argument.
TEST_F(CloudCommands, EveryCommandNeedsTheCloudManager) {
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{{"get_cloud_status", json::object()},
                                                                            {"start_cloud_login", json::object()},
                                                                            {"poll_cloud_login", json::object()},
                                                                            {"logout_cloud", json::object()},
                                                                            {"send_history_to_cloud", {{"id", 1}}}}) {
    Answer answer = call(name, args);
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.value, "Cloud manager not initialized") << name;
  }
}

}  // namespace
}  // namespace velmar::cloud::test
