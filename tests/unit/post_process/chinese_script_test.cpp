// Chinese script conversion with the installed OpenCC data, and how it combines with the rewrite.
#include "managers/post_process/chinese_script.h"
#include "managers/post_process/post_process_step.h"
#include "llm_fixture.h"
#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace velmar::post_process {
namespace {

using test_support::reply;
using testing::completion;
using testing::DebugLog;
using testing::QueuedServer;

// Runs the conversion both directly and through post_process_transcription, using the
// configuration files under /usr/share/opencc. The fixture skips its tests when either of the two
// files is absent, so a machine without them reports skips, not failures. with_language changes
// nothing but the language in otherwise default settings. Through the whole step,
// post_processed_text tells whether a change was recorded, and the loopback server's request shows
// which text the rewrite was given.
class ChineseScript : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/share/opencc/s2tw.json") ||
        !std::filesystem::exists("/usr/share/opencc/tw2sp.json"))
      GTEST_SKIP() << "OpenCC's data is not installed";
  }

  static settings::AppSettings with_language(const std::string& language) {
    settings::AppSettings s;
    s.selected_language = language;
    return s;
  }
};

// The language is compared with exact case: "zh-Hans" converts while "zh-hans" gives nullopt. An
// unchanged text and nullopt are different results, since the first means that the conversion ran.
TEST_F(ChineseScript, OnlyTheTwoScriptSettingsConvert) {
  struct Case {
    std::string language;
    std::string text;
    std::optional<std::string> converted;
  };
  const std::vector<Case>
      cases =
          {
              {"zh-Hans", "漢語軟體", "汉语软件"},  // Taiwan phrases become Mainland ones
              {"zh-Hant", "汉语软件", "漢語軟件"},
              {"zh-Hant", "hello world", "hello world"},  // converted, even when nothing changes
              {"zh-hans", "漢語", std::nullopt},
              {"ZH-HANT", "汉语", std::nullopt},
              {"zh", "漢語", std::nullopt},
              {"en", "漢語", std::nullopt},
          };
  for (const auto& c : cases) EXPECT_EQ(convert_chinese_script(c.text, c.language), c.converted) << c.language;
}

TEST_F(ChineseScript, WithoutRewriteAChangedTextIsAlsoThePostProcessedText) {
  // "汉语" comes out as "漢語", which differs from the input and is recorded. "abc" comes out equal,
  // so post_processed_text stays unset although the conversion ran.
  auto changed = post_process_transcription(with_language("zh-Hant"), "汉语", false);
  EXPECT_EQ(changed.final_text, "漢語");
  EXPECT_EQ(changed.post_processed_text, "漢語");
  EXPECT_FALSE(changed.post_process_prompt);

  auto unchanged = post_process_transcription(with_language("zh-Hant"), "abc", false);
  EXPECT_EQ(unchanged.final_text, "abc");
  EXPECT_FALSE(unchanged.post_processed_text);
}

TEST_F(ChineseScript, TheRewriteWorksOnTheConvertedTextAndIsNotConvertedBack) {
  // The reply holds Traditional characters under a zh-Hans setting, so a second conversion after
  // the rewrite would show up as "汉语 rewritten".
  QueuedServer server({reply(200, completion(R"("漢語 rewritten")"))});
  auto s = with_language("zh-Hans");
  s.post_process_providers = {testing::provider_at(server.origin())};
  s.post_process_provider_id = "custom";
  s.post_process_models = {{"custom", "m"}};
  s.post_process_prompts = {{"p", "P", "Fix: ${output}"}};
  s.post_process_selected_prompt_id = "p";

  auto rewritten = post_process_transcription(s, "漢語", true);
  EXPECT_EQ(rewritten.final_text, "漢語 rewritten");
  // The order is visible here: 漢語 first becomes 汉语, and that result then takes the place of
  // ${output}.
  EXPECT_EQ(nlohmann::json::parse(server.requests().at(0).body)["messages"][0]["content"], "Fix: 汉语");

  s.post_process_models.clear();  // the rewrite is skipped: the conversion stands, unrecorded
  auto skipped = post_process_transcription(s, "漢語", true);
  EXPECT_EQ(skipped.final_text, "汉语");
  EXPECT_FALSE(skipped.post_processed_text);
}

TEST_F(ChineseScript, AConverterThatCannotBeMadeLeavesTheText) {
  test_support::TempDir empty;
  DebugLog log("velmar_lib::actions");
  PostProcessOptions options;
  // The empty directory holds no configuration to build a converter from. The step then logs an
  // error and returns its input instead of failing.
  options.opencc_config_dir = empty.path();
  auto result = post_process_transcription(with_language("zh-Hans"), "漢語", false, options);
  EXPECT_EQ(result.final_text, "漢語");
  EXPECT_FALSE(result.post_processed_text);
  EXPECT_NE(log.text().find("error Failed to initialize OpenCC converter: "), std::string::npos) << log.text();
}

}  // namespace
}  // namespace velmar::post_process
