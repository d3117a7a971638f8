// fetch_post_process_models as the page reaches it (dispatcher, runtime, a real settings store), and the
// step's entry point that reads the settings from the store.
#include "app/backend.h"
#include "app/bridge/dispatcher.h"
#include "commands/post_process.h"
#include "llm_fixture.h"
#include "settings/settings_access.h"
#include "shellkit/runtime.h"
#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace velmar::commands {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using post_process::testing::completion;
using post_process::testing::QueuedServer;
using test_support::reply;

// A test edits a real settings store in a temporary directory, sends the command through the
// dispatcher and waits for its reply, kept as an Answered. The parts meet in the AppState: SetUp
// registers the store and the runtime there, and a test that wants other limits registers them
// before it calls fetch. The last test skips the dispatcher and hands the same store to the step.
struct Answered {
  bool ok = false;
  json value;
};

class PostProcessCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    state->manage(store);
    state->manage(std::make_shared<shellkit::Runtime>(2, 1));
  }
  // The runtime is stopped here, while the store, state and dispatcher still exist; the fixture's
  // members are destroyed only after TearDown.
  void TearDown() override { state->try_get<shellkit::Runtime>()->shutdown(); }

  Answered fetch(const std::string& provider_id) {
    // The callback shares ownership of the promise and the counter, so both last as long as the
    // call keeps the callback.
    auto answered = std::make_shared<std::promise<Answered>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    bridge::Call call;
    call.name = "fetch_post_process_models";
    call.payload = json{{"providerId", provider_id}};
    call.reply = [answered, count](bool ok, nlohmann::ordered_json value) {
      // Setting a promise twice throws, so only the first reply is kept. Dumping and parsing turns
      // the ordered JSON into the plain type the tests compare with.
      if (count->fetch_add(1) == 0) answered->set_value({ok, json::parse(value.dump())});
    };
    EXPECT_TRUE(dispatcher.invoke_handler(std::move(call)));
    // Taking the future after the call is fine even if the reply has already come, since the
    // promise holds the value.
    auto future = answered->get_future();
    EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
    return future.get();
  }

  void edit(const std::function<void(settings::AppSettings&)>& change) {
    // A fatal check in a helper leaves only the helper; the calling test goes on.
    ASSERT_TRUE(settings::update_settings(*store, change));
  }
  void point_custom_at(const std::string& origin) {
    edit([&](settings::AppSettings& s) {
      // Other providers keep their addresses. The trailing slash is trimmed when the request is
      // made, so the list is asked for at /v1/models.
      for (auto& p : s.post_process_providers)
        if (p.id == "custom") p.base_url = origin + "/v1/";
    });
  }

  // Declared before the store so that it is destroyed after it: the directory outlives the files
  // the store keeps in it.
  test_support::TempDir dir;
  std::shared_ptr<settings::SettingsStore> store =
      std::make_shared<settings::SettingsStore>(settings::SettingsStore::Options{
          dir.path() / "data", dir.path() / "keys" / "settings.key", std::chrono::hours(1)});
  std::shared_ptr<shellkit::AppState> state = std::make_shared<shellkit::AppState>();
  // The dispatcher is built on *state, so it has to come after state in this list.
  bridge::Dispatcher dispatcher{*state, owner_enum_decoders()};
};

TEST_F(PostProcessCommands, ListsTheModelsTheCustomServerNames) {
  QueuedServer server({reply(200, R"({"object":"list","data":[{"id":"llama-3"},{"id":"qwen"}]})")});
  point_custom_at(server.origin());
  auto answered = fetch("custom");
  ASSERT_TRUE(answered.ok) << answered.value;
  EXPECT_EQ(answered.value, json::array({"llama-3", "qwen"}));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/v1/models");
  EXPECT_EQ(server.requests()[0].header("authorization"), "") << "custom without a key is asked without one";
}

TEST_F(PostProcessCommands, RefusalsBeforeAnyRequest) {
  QueuedServer server;
  edit([&](settings::AppSettings& s) {
    // Every provider points at the loopback server, so a request that slipped past the checks
    // would be recorded here and not go out to a real service.
    for (auto& p : s.post_process_providers) p.base_url = server.origin();
    s.post_process_api_keys["groq"] = " \t ";
  });
  struct Case {
    std::string provider;
    std::string error;
  };
  // Ids match with exact case, so "OpenAI", which is the label, is not found, while the message
  // for "openai" shows that label. The groq key of spaces and a tab counts as no key.
  const std::vector<Case> cases = {
      {"nope", "Provider 'nope' not found"},
      {"OpenAI", "Provider 'OpenAI' not found"},
      {"openai", "API key is required for OpenAI. Please add an API key to list available models."},
      {"groq", "API key is required for Groq. Please add an API key to list available models."},
  };
  for (const auto& c : cases) {
    auto answered = fetch(c.provider);
    EXPECT_FALSE(answered.ok) << c.provider;
    EXPECT_EQ(answered.value, c.error) << c.provider;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(PostProcessCommands, ProviderFailuresReachThePage) {
  QueuedServer server({reply(401, "who are you")});
  point_custom_at(server.origin());
  // A custom server may be asked without a key, but a stored one is used.
  edit([](settings::AppSettings& s) { s.post_process_api_keys["custom"] = "sk-custom"; });
  auto answered = fetch("custom");
  EXPECT_FALSE(answered.ok);
  EXPECT_EQ(answered.value, "Model list request failed (401 Unauthorized): who are you");
  EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer sk-custom");

  // The address is now just "/models", which fails before sending; that error reaches the page by
  // the same path as the provider's own.
  point_custom_at("");
  EXPECT_EQ(fetch("custom").value, "Failed to fetch models: builder error");
}

TEST_F(PostProcessCommands, AModelListThatNeverComesEndsWithinTheRegisteredLimit) {
  test_support::HttpReply late = reply(200, "[]");
  late.delay = 5s;
  QueuedServer server({late});
  point_custom_at(server.origin());
  auto options = std::make_shared<post_process::PostProcessOptions>();
  options->model_list_limits = {1s, 300ms};
  // Registered after SetUp but before fetch, and the command still picks the limits up. Without
  // them the 5 s reply would decide the outcome.
  state->manage(options);
  auto answered = fetch("custom");
  EXPECT_FALSE(answered.ok);
  EXPECT_NE(answered.value.get<std::string>().find("operation timed out"), std::string::npos) << answered.value;
}

TEST_F(PostProcessCommands, TheStepReadsTheStoredSettings) {
  QueuedServer server({reply(200, completion(R"("Rewritten.")"))});
  point_custom_at(server.origin());
  edit([](settings::AppSettings& s) {
    s.post_process_provider_id = "custom";
    s.post_process_models["custom"] = "local-model";
    // Uses the first prompt of the store's own settings, so the test relies on there being at
    // least one.
    s.post_process_selected_prompt_id = s.post_process_prompts.front().id;
  });
  auto result = post_process_transcription(state->try_get<settings::SettingsStore>(),
                                           state->try_get<post_process::PostProcessOptions>(), "raw words", true);
  EXPECT_EQ(result.final_text, "Rewritten.");
  EXPECT_EQ(result.post_processed_text, "Rewritten.");
  // What is recorded is the prompt as stored, with its placeholder, not the text that was sent.
  EXPECT_EQ(result.post_process_prompt, settings::get_settings(*store).post_process_prompts.front().prompt);

  // no store: the text passes unchanged
  EXPECT_EQ(post_process_transcription(nullptr, nullptr, "raw words", true).final_text, "raw words");
}

}  // namespace
}  // namespace velmar::commands
