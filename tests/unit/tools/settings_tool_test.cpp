// velmar-settings prints indented JSON and shows no API key unless asked to.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support/program_run.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs the settings program as a child process and checks the JSON it prints. Each run() is a
// process of its own, so what set-api-key stores reaches a later get only through the data folder
// and key file, which both lie in the test's temporary folder. printed_keys() then takes the map
// of keys out of the captured output.
class SettingsTool : public ::testing::Test {
 protected:
  test_support::ProgramRun run(std::vector<std::string> args) {
    // The fixed options go in front of the test's words, because the program's path must come
    // first.
    args.insert(args.begin(), {VELMAR_SETTINGS_PROGRAM, "--data-dir", (dir_.path() / "data").string(), "--key-file",
                               (dir_.path() / "settings.key").string()});
    return test_support::run_captured(args, {}, dir_.path());
  }
  // The API keys as the tool printed them.
  nlohmann::json printed_keys(const test_support::ProgramRun& r) {
    // With exceptions off, text that is not JSON gives a discarded value; is_object() is then
    // false, so the check fails with the output shown and the caller gets null instead of a throw.
    auto settings = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_TRUE(settings.is_object()) << r.out;
    return settings.is_object() ? settings.value("post_process_api_keys", nlohmann::json()) : nlohmann::json();
  }

  test_support::TempDir dir_;
};

TEST_F(SettingsTool, MasksEveryKeyThatIsSetUnlessAskedForSecrets) {
  const std::string secret = "sk-live-7f3a-DO-NOT-PRINT";
  ASSERT_EQ(run({"set-api-key", "openai", secret}).exit_code, 0);
  ASSERT_EQ(run({"set-api-key", "my-own-llm", "k"}).exit_code, 0);  // a one-letter key is a key too

  auto masked = run({"get"});
  ASSERT_EQ(masked.exit_code, 0) << masked.err;
  EXPECT_EQ(masked.out.find(secret), std::string::npos);
  auto keys = printed_keys(masked);
  EXPECT_EQ(keys["openai"], "[REDACTED]");
  EXPECT_EQ(keys["my-own-llm"], "[REDACTED]");
  EXPECT_EQ(keys["anthropic"], "");  // an empty key stays visibly empty

  auto shown = run({"get", "--show-secrets"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  keys = printed_keys(shown);
  EXPECT_EQ(keys["openai"], secret);
  EXPECT_EQ(keys["my-own-llm"], "k");
}

TEST_F(SettingsTool, PrintsIndentedJson) {
  for (const char* command : {"get", "defaults"}) {
    SCOPED_TRACE(command);
    auto r = run({command});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(printed_keys(r).is_object());
    // rfind from position 0 can match only at the very start, so this demands a brace, a line
    // break and exactly two spaces before the first name.
    EXPECT_EQ(r.out.rfind("{\n  \"", 0), 0u) << r.out.substr(0, 80);
  }
}

}  // namespace
