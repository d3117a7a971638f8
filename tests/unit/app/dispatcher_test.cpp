#include "app/bridge/dispatcher.h"

#include "shellkit/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

namespace velmar::bridge {
namespace {

using commands::Answer;
using commands::Args;
using commands::CommandContext;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Answers compare as plain JSON.
json plain(const ojson& v) { return json::parse(v.dump()); }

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

// Two slow asynchronous calls are held here until the test releases them.
std::mutex gate_lock;
std::condition_variable gate_cv;
bool gate_open = false;
Answer slow(CommandContext&, const Args&) {
  std::unique_lock guard(gate_lock);
  gate_cv.wait(guard, [] { return gate_open; });
  return ojson("slow done");
}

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
      {"change_ort_gpu_device", RunMode::dispatcher, "[app] device: int32", "result(unit)", nullptr, &echo},
      {"get_available_models", RunMode::sync, "[model_manager]", "result(list(ModelInfo))", nullptr, &echo},
      {"fails", RunMode::sync, "", "result(unit)", nullptr, &fail},
      {"throws", RunMode::sync, "", "result(unit)", nullptr, &thrower},
      {"unbuilt", RunMode::sync, "[app] enabled: bool", "result(unit)", nullptr, nullptr},
      {"download_model", RunMode::async, "[app_handle] model_id: string", "result(unit)", nullptr, &slow},
  };
  return table;
}

struct Answered {
  bool ok;
  json value;
};

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest()
      : state(std::make_shared<shellkit::AppState>()),
        dispatcher(*state,
                   {{"history_manager", [](const shellkit::AppState&) { return true; }},
                    {"queue_manager", [](const shellkit::AppState&) { return true; }}},
                   {}, test_table()) {
    state->manage(std::make_shared<shellkit::Runtime>(2, 1));
  }

  // Calls synchronously-answered commands; counts the answers.
  Answered call(const std::string& name, std::variant<json, std::vector<std::uint8_t>> payload = json::object()) {
    std::vector<Answered> answers;
    Call c{name, std::move(payload), "main", [&](bool ok, ojson v) { answers.push_back({ok, plain(v)}); }};
    EXPECT_TRUE(dispatcher.invoke_handler(std::move(c)));
    EXPECT_EQ(answers.size(), 1u) << name;
    return answers.empty() ? Answered{false, nullptr} : answers.front();
  }

  std::shared_ptr<shellkit::AppState> state;
  Dispatcher dispatcher;
};

TEST_F(DispatcherTest, OnlyExactNamesAreHandled) {
  for (const char* name : {"Change_ptt_setting", "change_ptt_setting ", "change_ptt", "", "CHANGE_PTT_SETTING"}) {
    bool answered = false;
    EXPECT_FALSE(dispatcher.invoke_handler({name, json::object(), "main", [&](bool, ojson) { answered = true; }}));
    EXPECT_FALSE(answered);
  }
  EXPECT_EQ(Dispatcher::not_found_text("is_Portable"), "Command is_Portable not found");
}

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
  EXPECT_EQ(state_missing.value.get<std::string>().rfind(
                "state not managed for field `modelManager` on command `get_available_models`. ", 0),
            0u);
}

TEST_F(DispatcherTest, AcceptedCallsReachTheBodyWithDecodedArguments) {
  auto page = call("get_history_entries", json::object());
  ASSERT_TRUE(page.ok);
  EXPECT_EQ(page.value, json::object());  // both nullable arguments absent
  auto nulls = call("get_history_entries", json{{"cursor", nullptr}, {"limit", 5}, {"unused", "ignored"}});
  EXPECT_EQ(nulls.value, json({{"cursor", nullptr}, {"limit", 5}}));
  auto ptt = call("change_ptt_setting", json{{"enabled", true}, {"extra", 1}});
  EXPECT_TRUE(ptt.ok);
  EXPECT_EQ(ptt.value, json({{"enabled", true}}));
  EXPECT_TRUE(call("change_audio_feedback_volume_setting", json{{"volume", 1}}).ok);
}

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
  EXPECT_EQ(f1.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  {
    std::lock_guard guard(gate_lock);
    gate_open = true;
  }
  gate_cv.notify_all();
  EXPECT_EQ(f1.get().value, json("slow done"));
  EXPECT_EQ(f2.get().value, json("slow done"));
}

TEST(RealTable, EveryCommandAnswersExactlyOnce) {
  auto state = std::make_shared<shellkit::AppState>();
  state->manage(std::make_shared<shellkit::Runtime>(2, 1));
  Dispatcher dispatcher(*state, {}, {});
  for (const auto& spec : command_table()) {
    std::promise<void> answered;
    int answers = 0;
    ASSERT_TRUE(dispatcher.invoke_handler({spec.name, json::object(), "main",
                                           [&](bool, ojson) {
                                             if (++answers == 1) answered.set_value();
                                           }}))
        << spec.name;
    ASSERT_EQ(answered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready) << spec.name;
    EXPECT_EQ(answers, 1) << spec.name;
  }
}

}  // namespace
}  // namespace velmar::bridge
