/*
 * Sends calls through the command dispatcher and checks the answer, how many there are and which
 * thread gives them. The fixture runs a small table of echoing, failing and held bodies over a
 * fresh state; the RealTable tests use the application's own table. A call goes from name to table
 * row, then through manager lookup and argument decoding to the body, and its callback receives
 * the result. Some answers come from runtime threads, so those tests wait on a promise or shut the
 * runtime down before they read what was collected. Held bodies wait on file-level gates that a
 * test must set up before it makes the call.
 */
#include "app/bridge/dispatcher.h"

#include "app/backend.h"
#include "dictation/paste.h"
#include "managers/audio/audio_recording_manager.h"
#include "managers/history/history_manager.h"
#include "platform/fake_audio_host.h"
#include "unit/audio_capture/capture_fixture.h"
#include "shellkit/runtime.h"
#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

// A manager only these tests register, refused under the field name the pages' model manager has.
namespace velmar::bridge {
namespace {
struct FakeModels {
  std::string name = "models";
};
}  // namespace
}  // namespace velmar::bridge

// This specialisation stands outside the bridge namespace because a template may only be
// specialised from a namespace that encloses it. It must also come before the first body bound to
// FakeModels. The field text is what refusals print and what a declared `model_manager` is
// compared with, after conversion to camel case.
template <>
struct velmar::commands::ManagedState<velmar::bridge::FakeModels> {
  static constexpr std::string_view field = "modelManager";
};

namespace velmar::bridge {
namespace {

using commands::Answer;
using commands::Args;
using commands::CommandContext;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Answers compare as plain JSON.
json plain(const ojson& v) { return json::parse(v.dump()); }

// Returns the decoded arguments it can find among these names. Asking for one the call did not
// carry throws, and the empty catch leaves that key out, so an absent `cursor` gives {} while an
// explicit null gives {"cursor": null}. An argument with a new name must be added to this list
// before a test can see it.
Answer echo(CommandContext&, const Args& args) {
  json out = json::object();
  for (const char* name : {"enabled", "id", "cursor", "limit", "theme", "request", "volume", "device"}) {
    try {
      out[name] = args.json(name);
    } catch (...) {}
  }
  return ojson::parse(out.dump());
}
Answer fail(CommandContext&, const Args&) { return base::err("the body's own error"); }
Answer thrower(CommandContext&, const Args&) { throw std::runtime_error("boom"); }
// The manager parameter is what makes the command need a manager: the binding reads it from the
// signature, looks it up and refuses the call when it is not registered. By then this function has
// not been entered, so it can use the reference without a check.
Answer with_models(CommandContext& ctx, const Args& args, const FakeModels& models) {
  auto answer = echo(ctx, args);
  answer.value()["models"] = models.name;
  return answer;
}

// A body for the blocking pool: records the thread it ran on and waits until the test releases it.
struct Held {
  // Must stay above `released`, whose initialiser takes the future from this promise; members are
  // initialised in the order they are declared.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> runs{0};
  // Not atomic: a test may read it only after the body's answer has arrived or the runtime has
  // shut down.
  std::thread::id thread;
};
// Points at a Held local to the running test. Set it before the call, since held_body uses it
// unchecked, and shut the runtime down before that local goes out of scope.
Held* held = nullptr;
Answer held_body(CommandContext&, const Args& args, const FakeModels&) {
  held->thread = std::this_thread::get_id();
  ++held->runs;
  // Bounded, so that a body run on the calling thread fails the test instead of hanging it.
  held->released.wait_for(std::chrono::seconds(30));
  return ojson{{"days", args.json("days")}};
}

// Two slow asynchronous calls are held here until the test releases them.
std::mutex gate_lock;
std::condition_variable gate_cv;
// Guarded by gate_lock. Nothing closes the gate again, so once a test has opened it, later calls
// of `slow` in the same process return at once.
bool gate_open = false;
Answer slow(CommandContext&, const Args&) {
  std::unique_lock guard(gate_lock);
  // The predicate covers a notification sent before this thread began to wait, as well as spurious
  // wake-ups.
  gate_cv.wait(guard, [] { return gate_open; });
  return ojson("slow done");
}

// A body that waits on something outside (a remote service) until the test releases it.
std::shared_future<void> remote_answered;
// A test must assign `remote_answered` before it makes the call, because waiting on a
// shared_future without a shared state is undefined. Several bodies can wait on the same future at
// once, as waiting does not consume it.
Answer waits_on_remote(CommandContext&, const Args&) {
  remote_answered.wait_for(std::chrono::seconds(30));
  return ojson("remote done");
}
Answer quick(CommandContext&, const Args&) { return ojson("quick done"); }

// In a declaration the brackets name the injected state and the rest lists the arguments with
// their types. A refusal for a missing manager follows from the body's parameters, not from the
// brackets: delete_history_entry declares history_manager, the fixture registers none, and the
// call still gets as far as its arguments because `echo` takes no manager. The run mode does not
// settle the thread either, as blocking_stats is marked sync but its blocking_body answers from
// the pool.
const std::vector<CommandSpec>& test_table() {
  static const std::vector<CommandSpec> table = {
      {"change_ptt_setting", RunMode::sync, "[app] enabled: bool", "result(unit)", nullptr, &echo},
      {"delete_history_entry", RunMode::sync, "[_app, history_manager] id: int64", "result(unit)", nullptr, &echo},
      {"get_history_entries", RunMode::sync, "[_app, history_manager] cursor: nullable(int64), limit: nullable(size_t)",
       "result(PaginatedHistory)", nullptr, &echo},
      {"change_ui_theme_setting", RunMode::sync, "[app] theme: UiTheme", "result(unit)", nullptr, &echo},
      {"enqueue_file_transcriptions", RunMode::sync, "[app, queue_manager] request: EnqueueFileTranscriptionsRequest",
       "result(list(string))", nullptr, &echo},
      {"change_audio_feedback_volume_setting", RunMode::sync, "[app] volume: float32", "result(unit)", nullptr, &echo},
      {"change_ort_gpu_device", RunMode::sync, "[app] device: int32", "result(unit)", nullptr, &echo},
      {"get_available_models", RunMode::sync, "[model_manager]", "result(list(ModelInfo))", nullptr,
       commands::body<&with_models>},
      {"get_model_info", RunMode::sync, "[model_manager] model_id: string", "result(nullable(ModelInfo))", nullptr,
       commands::body<&with_models>},
      {"blocking_stats", RunMode::sync, "[model_manager] days: uint32", "result(unit)", nullptr,
       commands::blocking_body<&held_body>},
      {"fails", RunMode::sync, "", "result(unit)", nullptr, &fail},
      {"throws", RunMode::sync, "", "result(unit)", nullptr, &thrower},
      {"unbuilt", RunMode::sync, "[app] enabled: bool", "result(unit)", nullptr, nullptr},
      {"download_model", RunMode::async, "[app_handle] model_id: string", "result(unit)", nullptr, &slow},
      {"send_history_to_cloud", RunMode::async, "", "result(string)", nullptr,
       commands::waiting_body<&waits_on_remote>},
      {"get_cloud_status", RunMode::async, "", "result(string)", nullptr, &quick},
  };
  return table;
}

struct Answered {
  bool ok;
  json value;
};

// Gives each test its own state and dispatcher, with a runtime already registered for the commands
// that leave the calling thread.
class DispatcherTest : public ::testing::Test {
 protected:
  // `state` has to be declared before `dispatcher`, because the dispatcher's initialiser
  // dereferences it.
  DispatcherTest() : state(std::make_shared<shellkit::AppState>()), dispatcher(*state, {}, test_table()) {
    state->manage(std::make_shared<shellkit::Runtime>(2, 1));
  }

  // Calls synchronously-answered commands; counts the answers.
  Answered call(const std::string& name, std::variant<json, std::vector<std::uint8_t>> payload = json::object()) {
    std::vector<Answered> answers;
    // The callback writes to a local vector, so this helper fits only commands that answer before
    // invoke_handler returns. A later answer would reach a vector that no longer exists.
    Call c{name, std::move(payload), "main", [&](bool ok, ojson v) { answers.push_back({ok, plain(v)}); }};
    EXPECT_TRUE(dispatcher.invoke_handler(std::move(c)));
    EXPECT_EQ(answers.size(), 1u) << name;
    // With no answer the count check above has already failed the test; the placeholder merely
    // avoids calling front() on an empty vector.
    return answers.empty() ? Answered{false, nullptr} : answers.front();
  }

  std::shared_ptr<shellkit::AppState> state;
  Dispatcher dispatcher;
};

// Names are matched whole: other capitals, a trailing space, a prefix and the empty string are all
// turned down. For these the handler returns false and leaves the callback alone, so the caller
// has to produce the answer, using not_found_text, which repeats the name exactly as it was given.
TEST_F(DispatcherTest, OnlyExactNamesAreHandled) {
  for (const char* name : {"Change_ptt_setting", "change_ptt_setting ", "change_ptt", "", "CHANGE_PTT_SETTING"}) {
    bool answered = false;
    EXPECT_FALSE(dispatcher.invoke_handler({name, json::object(), "main", [&](bool, ojson) { answered = true; }}));
    EXPECT_FALSE(answered);
  }
  EXPECT_EQ(Dispatcher::not_found_text("is_Portable"), "Command is_Portable not found");
}

// The texts separate a value of the wrong kind from one of the right kind that does not fit. For
// `limit`, 2.5 and "10" are an invalid type, while -1 is an integer outside usize and so an
// invalid value; 4294967296 is 2^32, too large for i32. The nested case opens 129 arrays, one more
// than the 128 allowed, and variant names are case-sensitive, so `Dark` is unknown.
TEST_F(DispatcherTest, DecodingRejectionsCarryTheirTexts) {
  struct Row {
    const char* command;
    json payload;
    const char* text;
  } rows[] = {
      {"change_ptt_setting", json::object(),
       "invalid args `enabled` for command `change_ptt_setting`: command change_ptt_setting missing required key "
       "enabled"},
      {"change_ptt_setting",
       {{"enabled", "yes"}},
       "invalid args `enabled` for command `change_ptt_setting`: invalid type: string \"yes\", expected a boolean"},
      {"delete_history_entry",
       {{"id", 1.5}},
       "invalid args `id` for command `delete_history_entry`: invalid type: floating point `1.5`, expected i64"},
      {"get_history_entries",
       {{"limit", -1}},
       "invalid args `limit` for command `get_history_entries`: invalid value: integer `-1`, expected usize"},
      {"get_history_entries",
       {{"limit", 2.5}},
       "invalid args `limit` for command `get_history_entries`: invalid type: floating point `2.5`, expected usize"},
      {"get_history_entries",
       {{"limit", "10"}},
       "invalid args `limit` for command `get_history_entries`: invalid type: string \"10\", expected usize"},
      {"change_ort_gpu_device",
       {{"device", 4294967296LL}},
       "invalid args `device` for command `change_ort_gpu_device`: invalid value: integer `4294967296`, expected i32"},
      {"change_ui_theme_setting",
       {{"theme", "Dark"}},
       "invalid args `theme` for command `change_ui_theme_setting`: unknown variant `Dark`, expected one of "
       "`system`, `light`, `dark`"},
      {"change_ptt_setting",
       {{"enabled", json::parse(std::string(129, '[') + std::string(129, ']'))}},
       "invalid args `enabled` for command `change_ptt_setting`: nested deeper than 128 levels"},
      {"get_history_entries",
       {{"cursor", true}},
       "invalid args `cursor` for command `get_history_entries`: invalid type: boolean `true`, expected i64"},
      {"enqueue_file_transcriptions",
       {{"request", {{"items", {{{"file_path", "/a.wav"}}}}}}},
       "invalid args `request` for command `enqueue_file_transcriptions`: missing field `save_to_history`"},
  };
  for (const auto& row : rows) {
    auto answer = call(row.command, row.payload);
    EXPECT_FALSE(answer.ok) << row.command;
    EXPECT_EQ(answer.value, json(row.text));
  }
}

TEST_F(DispatcherTest, BytesPayloadAndMissingStateAreRefused) {
  auto bytes = call("change_ptt_setting", std::vector<std::uint8_t>{1, 2, 3});
  EXPECT_EQ(bytes.value, json("invalid args `enabled` for command `change_ptt_setting`: command change_ptt_setting "
                              "expected a value for key enabled but the IPC call used a bytes payload"));
  auto state_missing = call("get_available_models");
  EXPECT_FALSE(state_missing.ok);
  // rfind with position 0 can match only at the start, so this compares the beginning of the text.
  // The full sentence is compared in the later test on missing managers.
  EXPECT_EQ(state_missing.value.get<std::string>().rfind(
                "state not managed for field `modelManager` on command `get_available_models`. ", 0),
            0u);
}

TEST_F(DispatcherTest, AcceptedCallsReachTheBodyWithDecodedArguments) {
  auto page = call("get_history_entries", json::object());
  ASSERT_TRUE(page.ok);
  EXPECT_EQ(page.value, json::object());  // both nullable arguments absent
  // An explicit null is passed on as null rather than dropped, and a key the command does not
  // declare is ignored without an error.
  auto nulls = call("get_history_entries", json{{"cursor", nullptr}, {"limit", 5}, {"unused", "ignored"}});
  EXPECT_EQ(nulls.value, json({{"cursor", nullptr}, {"limit", 5}}));
  auto ptt = call("change_ptt_setting", json{{"enabled", true}, {"extra", 1}});
  EXPECT_TRUE(ptt.ok);
  EXPECT_EQ(ptt.value, json({{"enabled", true}}));
  // A JSON integer is accepted where the declaration asks for a float32.
  EXPECT_TRUE(call("change_audio_feedback_volume_setting", json{{"volume", 1}}).ok);
}

// A body's own error passes through word for word, whereas an exception is caught and wrapped with
// the command's name. A row whose body is null still answers, so the page is not left waiting for
// a known command.
TEST_F(DispatcherTest, BodyErrorsExceptionsAndMissingBodiesEachAnswerOnce) {
  EXPECT_EQ(call("fails").value, json("the body's own error"));
  auto thrown = call("throws");
  EXPECT_FALSE(thrown.ok);
  EXPECT_EQ(thrown.value, json("Command throws failed: boom"));
  EXPECT_EQ(call("unbuilt", json{{"enabled", true}}).value, json("Command unbuilt is not available in this build"));
}

TEST_F(DispatcherTest, SyncCallAnswersWhileTwoSlowAsyncCallsRun) {
  std::promise<Answered> first, second;
  auto async_call = [&](std::promise<Answered>& done) {
    EXPECT_TRUE(dispatcher.invoke_handler({"download_model", json{{"modelId", "x"}}, "main", [&done](bool ok, ojson v) {
                                             done.set_value({ok, plain(v)});
                                           }}));
  };
  async_call(first);
  async_call(second);
  auto f1 = first.get_future(), f2 = second.get_future();
  // Answered at once although both slow calls are still held at the gate.
  EXPECT_TRUE(call("change_ptt_setting", json{{"enabled", false}}).ok);
  // A zero wait only polls, and a timeout here shows that the first slow call had not answered
  // when the synchronous one did.
  EXPECT_EQ(f1.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  {
    // The flag changes under the lock so that a waiter cannot test it, find it false and then miss
    // the notification before it goes to sleep. The block ends before notify_all, so a woken
    // thread can take the lock.
    std::lock_guard guard(gate_lock);
    gate_open = true;
  }
  gate_cv.notify_all();
  EXPECT_EQ(f1.get().value, json("slow done"));
  EXPECT_EQ(f2.get().value, json("slow done"));
}

TEST_F(DispatcherTest, AMissingManagerIsRefusedBeforeTheArgumentsAndARegisteredOneReachesTheBody) {
  // get_model_info also lacks its required argument: the manager is looked up first, as declared.
  for (const std::string name : {"get_available_models", "get_model_info"}) {
    auto refused = call(name);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, json("state not managed for field `modelManager` on command `" + name +
                                  "`. You must register the state with the application before using this command"));
  }
  // With the manager present, get_model_info gets past the lookup and fails on its argument
  // instead, which proves the order of the two checks. The declared `model_id` is expected from
  // the page as `modelId`.
  state->manage(std::make_shared<FakeModels>(FakeModels{"registered"}));
  EXPECT_EQ(call("get_available_models").value, json({{"models", "registered"}}));
  EXPECT_EQ(call("get_model_info").value, json("invalid args `modelId` for command `get_model_info`: command "
                                               "get_model_info missing required key modelId"));
}

// Calls a command whose answer may come from another thread; the runtime is shut down (every task finished)
// before the answers are counted.
struct PooledAnswers {
  std::mutex lock;
  std::vector<std::pair<Answered, std::thread::id>> answers;
  std::promise<void> first;
  Call call(const std::string& name, json payload) {
    // The callback holds a pointer to this object, so the object has to outlive the runtime's
    // tasks; the tests shut the runtime down before it goes out of scope.
    return {name, std::move(payload), "main", [this](bool ok, ojson v) {
              std::lock_guard guard(lock);
              answers.push_back({{ok, plain(v)}, std::this_thread::get_id()});
              // Only the first answer sets the promise, as a second set_value would throw. Further
              // answers are still recorded, so the size check can report them.
              if (answers.size() == 1) first.set_value();
            }};
  }
};

// Four calls wait at once on a runtime with two asynchronous threads. If those waits sat on the
// asynchronous pool, get_cloud_status would find no free thread and the ten-second wait would run
// out. Its answer arriving while the other four are still held shows that waiting_body runs them
// elsewhere.
TEST_F(DispatcherTest, BodiesWaitingOnRemoteServicesLeaveTheAsynchronousPoolFree) {
  std::promise<void> release;
  remote_answered = release.get_future().share();
  PooledAnswers waiting;
  // More waits than the pool has threads (two).
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(dispatcher.invoke_handler(waiting.call("send_history_to_cloud", json::object())));
  std::promise<Answered> quick_answer;
  ASSERT_TRUE(dispatcher.invoke_handler({"get_cloud_status", json::object(), "main", [&](bool ok, ojson v) {
                                           quick_answer.set_value({ok, plain(v)});
                                         }}));
  auto answered = quick_answer.get_future();
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answered.get().value, json("quick done"));
  EXPECT_TRUE(waiting.answers.empty());
  // The release must come before the shutdown, which waits for the held bodies to finish. After it
  // no task is left, so `answers` can be read without its lock.
  release.set_value();
  state->try_get<shellkit::Runtime>()->shutdown();
  ASSERT_EQ(waiting.answers.size(), 4u);
  for (const auto& [answer, thread] : waiting.answers) EXPECT_EQ(answer.value, json("remote done"));
}

TEST_F(DispatcherTest, ABlockingBodyRunsOnThePoolAndAnswersOnceFromThere) {
  Held gate;
  held = &gate;
  state->manage(std::make_shared<FakeModels>());
  PooledAnswers pooled;
  // The call is taken over while its body is still held: the calling thread is free at once.
  ASSERT_TRUE(dispatcher.invoke_handler(pooled.call("blocking_stats", json{{"days", 7}})));
  EXPECT_TRUE(call("change_ptt_setting", json{{"enabled", true}}).ok);
  gate.release.set_value();
  // Waiting for the first answer and then shutting down gives a second, mistaken answer time to
  // arrive, so the count of one means something.
  pooled.first.get_future().wait();
  state->try_get<shellkit::Runtime>()->shutdown();
  ASSERT_EQ(pooled.answers.size(), 1u);
  EXPECT_EQ(pooled.answers[0].first.value, json({{"days", 7}}));
  EXPECT_EQ(gate.runs.load(), 1);
  EXPECT_NE(gate.thread, std::this_thread::get_id());
  // The body and its answer share a pool thread: the result is not handed back to the thread that
  // made the call.
  EXPECT_EQ(pooled.answers[0].second, gate.thread);
}

TEST_F(DispatcherTest, ABlockingBodyWithoutItsManagerIsRefusedOnceAndDoesNotRun) {
  Held gate;
  held = &gate;
  // Released in advance, so that if the body did run by mistake it would return at once and be
  // caught by the `runs` count, not hold the shutdown for up to thirty seconds.
  gate.release.set_value();
  PooledAnswers pooled;
  ASSERT_TRUE(dispatcher.invoke_handler(pooled.call("blocking_stats", json{{"days", 7}})));
  pooled.first.get_future().wait();
  state->try_get<shellkit::Runtime>()->shutdown();
  ASSERT_EQ(pooled.answers.size(), 1u);
  EXPECT_EQ(pooled.answers[0].first.value,
            json("state not managed for field `modelManager` on command `blocking_stats`. You must register the "
                 "state with the application before using this command"));
  // Even the refusal comes from another thread, so a caller of a blocking command has to expect a
  // late answer in the error case too.
  EXPECT_NE(pooled.answers[0].second, std::this_thread::get_id());
  EXPECT_EQ(gate.runs.load(), 0);
}

// A service a body can do without: it arrives null when absent and is no declared state of the command.
struct OptionalService {
  std::string name;
};
// The parameter's form decides how absence is treated: a const reference makes the manager
// required, while a shared_ptr makes it optional and arrives null.
Answer with_optional(CommandContext&, const Args&, const FakeModels& models, std::shared_ptr<OptionalService> extra) {
  return ojson{{"models", models.name}, {"extra", extra ? ojson(extra->name) : ojson(nullptr)}};
}

TEST(OptionalServices, AnAbsentServiceReachesTheBodyAsNullAndARequiredManagerIsStillRefused) {
  constexpr auto bound = commands::body<&with_optional>;
  EXPECT_EQ(std::vector<std::string_view>(bound.needs().begin(), bound.needs().end()),
            std::vector<std::string_view>{"modelManager"});
  // The decoder is passed as a function, not as decoded arguments, which lets the binding check
  // its managers before it decodes anything.
  auto decode = [] { return base::Result<Args>(Args{}); };
  struct Case {
    bool models, extra;
    std::string answer;
  };
  for (const auto& c : std::vector<Case>{
           {false, true,
            "\"state not managed for field `modelManager` on command `optional_service`. You must register the state "
            "with the application before using this command\""},
           {true, false, R"({"models":"models","extra":null})"},
           {true, true, R"({"models":"models","extra":"registered"})"},
       }) {
    shellkit::AppState fresh;
    CommandContext call{fresh, "main", "optional_service"};
    if (c.models) fresh.manage(std::make_shared<FakeModels>());
    if (c.extra) fresh.manage(std::make_shared<OptionalService>(OptionalService{"registered"}));
    auto answer = bound(call, decode);
    // An error is dumped as a JSON string, hence the quotes in the expected refusal, so one text
    // comparison covers both outcomes. The ordered JSON type keeps `models` ahead of `extra`.
    EXPECT_EQ(answer ? answer.value().dump() : ojson(answer.error()).dump(), c.answer);
  }
  static const std::vector<CommandSpec> rows = {
      {"optional_service", RunMode::sync, "[model_manager]", "absent", nullptr, commands::body<&with_optional>},
  };
  // The optional service is missing from the brackets and this still counts as agreement, since
  // only required managers are compared.
  EXPECT_EQ(state_declaration_mismatches(rows), std::vector<std::string>{});
}

// Compares each row's brackets with the managers its body takes. `_app` and `app` are left out,
// and a leading underscore is dropped, so `_model_manager` becomes modelManager and agrees. A
// missing name, a wrong name and a superfluous one each give a line, in table order; the row
// without a body gives none, as there is nothing to compare.
TEST(StateDeclarations, TheTableNamesTheManagersItsBodiesReceive) {
  EXPECT_EQ(state_declaration_mismatches(command_table()), std::vector<std::string>{});
  static const std::vector<CommandSpec> rows = {
      {"agrees", RunMode::sync, "[_app, _model_manager] id: int64", "absent", nullptr, commands::body<&with_models>},
      {"undeclared", RunMode::sync, "[app] id: int64", "absent", nullptr, commands::body<&with_models>},
      {"misnamed", RunMode::sync, "[app, history_manager]", "absent", nullptr, commands::body<&with_models>},
      {"not_received", RunMode::sync, "[model_manager]", "absent", nullptr, &echo},
      {"unbuilt", RunMode::sync, "[model_manager]", "absent", nullptr},
  };
  EXPECT_EQ(state_declaration_mismatches(rows), (std::vector<std::string>{
                                                    "undeclared: declared [], body receives [modelManager]",
                                                    "misnamed: declared [historyManager], body receives [modelManager]",
                                                    "not_received: declared [modelManager], body receives []",
                                                }));
}

// The real history statistics, over a real database, are read on the blocking pool.
TEST(RealTable, HistoryStatisticsAreReadOffTheCallingThread) {
  // Declared before the backend so that it is destroyed after it, when the database inside is no
  // longer in use. As the portable root, it also keeps the test out of the user's own data folder.
  test_support::TempDir dir;
  PathEnvironment paths;
  paths.portable_root = dir.path();
  auto backend = make_headless_backend(paths);
  ASSERT_TRUE(backend) << backend.error();
  ASSERT_TRUE(backend.value().state->try_get<history::HistoryManager>());
  PooledAnswers pooled;
  ASSERT_TRUE(backend.value().dispatcher->invoke_handler(pooled.call("get_history_stats", json::object())));
  pooled.first.get_future().wait();
  backend.value().state->try_get<shellkit::Runtime>()->shutdown();
  ASSERT_EQ(pooled.answers.size(), 1u);
  EXPECT_TRUE(pooled.answers[0].first.ok) << pooled.answers[0].first.value;
  EXPECT_EQ(pooled.answers[0].first.value["total_dictations"], 0);
  EXPECT_NE(pooled.answers[0].second, std::this_thread::get_id());
}

// A microphone that hangs while it opens: the page's calls that reach a sound device come back to the
// calling thread (the window's) at once and answer later, in the order they were made; is_recording
// answers meanwhile.
TEST(RealTable, SoundDeviceCommandsNeverHoldTheCallingThread) {
  auto state = std::make_shared<shellkit::AppState>();
  auto runtime = std::make_shared<shellkit::Runtime>(2, 2);
  state->manage(runtime);
  auto host = std::make_shared<platform::FakeAudioHost>();
  host->set_inputs({platform::FakeAudioHost::simple_input("Mic")});
  state->manage(std::shared_ptr<platform::AudioHost>(host));
  audio::RecordingManagerOptions options;
  options.host = host;
  options.settings = [] { return settings::AppSettings{}; };
  options.make_detector = []() -> base::Result<std::unique_ptr<audio_toolkit::VoiceActivityDetector>> {
    return std::unique_ptr<audio_toolkit::VoiceActivityDetector>(
        std::make_unique<test::ScriptedDetector>(std::make_shared<test::ScriptedDetector::Script>()));
  };
  auto manager = audio::AudioRecordingManager::create(options);
  ASSERT_TRUE(manager) << manager.error();
  state->manage(manager.value());
  Dispatcher dispatcher(*state, {});

  std::mutex lock;
  std::vector<std::string> answered;
  auto call = [&](const std::string& name) {
    const auto began = std::chrono::steady_clock::now();
    // `name` is captured by value because the callback can run after this lambda has returned and
    // its parameter is gone.
    EXPECT_TRUE(dispatcher.invoke_handler({name, json::object(), "main", [&, name](bool, ojson) {
                                             std::lock_guard guard(lock);
                                             answered.push_back(name);
                                           }}));
    return std::chrono::steady_clock::now() - began;
  };
  // Set before the first call, so that the stream hangs while it opens. The next wait for one
  // built stream makes sure that the start has reached the device before the other calls are
  // queued behind it.
  host->hold_play(true);
  EXPECT_LT(call("start_mic_level_monitor"), std::chrono::seconds(2));
  ASSERT_TRUE(test::eventually([&] { return host->streams_built() == 1; }));
  EXPECT_LT(call("get_available_microphones"), std::chrono::seconds(2));
  EXPECT_LT(call("stop_mic_level_monitor"), std::chrono::seconds(2));
  std::vector<ojson> recording;
  ASSERT_TRUE(dispatcher.invoke_handler(
      {"is_recording", json::object(), "main", [&](bool, ojson v) { recording.push_back(v); }}));
  // Read without a lock or a wait, since is_recording must have answered on this thread before
  // invoke_handler returned.
  ASSERT_EQ(recording.size(), 1u) << "is_recording answers while the microphone opens";
  EXPECT_EQ(recording[0], false);
  {
    std::lock_guard guard(lock);
    EXPECT_TRUE(answered.empty());
  }
  host->hold_play(false);
  ASSERT_TRUE(test::eventually([&] {
    std::lock_guard guard(lock);
    return answered.size() == 3;
  }));
  EXPECT_EQ(answered, (std::vector<std::string>{"start_mic_level_monitor", "get_available_microphones",
                                                "stop_mic_level_monitor"}));
  // Had the stop overtaken the start, it would have found nothing to close and the start would
  // then have left the stream open.
  EXPECT_FALSE(manager.value()->stream_open()) << "the monitor's stop came after its start";
  runtime->shutdown();
}

TEST(RealTable, TheFirstRunSetUpIsNamedAsThePagesCallIt) {
  std::vector<std::string> names;
  for (const auto& spec : command_table()) names.push_back(spec.name);
  for (const char* name : {"initialize_enigo", "initialize_shortcuts"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  // The older name answers too (below) but gets no page binding of its own.
  TypeCollection collection;
  std::vector<std::string> described;
  for (const auto& c : command_metadata(collection)) described.push_back(c.name);
  EXPECT_EQ(std::find(described.begin(), described.end(), "initialize_input_synthesizer"), described.end());
  EXPECT_EQ(std::count(described.begin(), described.end(), "initialize_enigo"), 1);
}

// The keystroke set-up answers under both of its names with the one body.
TEST(RealTable, TheKeystrokeSetUpAnswersUnderEitherName) {
  auto state = std::make_shared<shellkit::AppState>();
  int attempts = 0;
  state->manage(std::make_shared<dictation::InputSynthesizerFactory>(
      dictation::InputSynthesizerFactory{[&]() -> base::Result<std::unique_ptr<platform::KeySynthesizer>> {
        // The factory fails each time with a numbered text. "attempt 1" for the first name and
        // "attempt 2" for the second show that each call reaches the factory exactly once.
        ++attempts;
        return base::err("attempt " + std::to_string(attempts));
      }}));
  Dispatcher dispatcher(*state, {});
  int expected_attempts = 0;
  for (const char* name : {"initialize_enigo", "initialize_input_synthesizer"}) {
    SCOPED_TRACE(name);
    std::vector<std::pair<bool, json>> answers;
    ASSERT_TRUE(dispatcher.invoke_handler(
        {name, json::object(), "main", [&](bool ok, ojson v) { answers.emplace_back(ok, plain(v)); }}));
    ASSERT_EQ(answers.size(), 1u);
    ++expected_attempts;
    EXPECT_FALSE(answers[0].first);
    EXPECT_EQ(answers[0].second, "Failed to initialize input system: Failed to create input synthesizer: attempt " +
                                     std::to_string(expected_attempts));
  }
  EXPECT_EQ(attempts, 2);
  EXPECT_FALSE(dispatcher.invoke_handler({"initialize_input", json::object(), "main", [](bool, ojson) {}}));
}

// Each command is called with an empty payload and only a runtime registered, so many answers are
// refusals. Whether a call succeeds is not checked, just that one answer comes within thirty
// seconds, whichever thread gives it.
TEST(RealTable, EveryCommandAnswersExactlyOnce) {
  auto state = std::make_shared<shellkit::AppState>();
  state->manage(std::make_shared<shellkit::Runtime>(2, 1));
  Dispatcher dispatcher(*state, {});
  for (const auto& spec : command_table()) {
    std::promise<void> answered;
    int answers = 0;
    ASSERT_TRUE(dispatcher.invoke_handler({spec.name, json::object(), "main",
                                           [&](bool, ojson) {
                                             // The promise can be set only once, so a repeated
                                             // answer adds to the count without throwing inside
                                             // the callback.
                                             if (++answers == 1) answered.set_value();
                                           }}))
        << spec.name;
    ASSERT_EQ(answered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready) << spec.name;
    EXPECT_EQ(answers, 1) << spec.name;
  }
}

}  // namespace
}  // namespace velmar::bridge
