// The rewrite step against a loopback provider: which requests go out (structured, plain, the fallback
// between them), how their answers become the final text, every reason to skip, and what is logged.
#include "managers/post_process/post_process_step.h"
#include "managers/post_process/post_process_text.h"
#include "llm_fixture.h"

#include <gtest/gtest.h>

#include <chrono>

namespace velmar::post_process {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::reply;
using testing::completion;
using testing::DebugLog;
using testing::provider_at;
using testing::QueuedServer;

// settings_for builds settings that lead to a rewrite, a test changes one thing, and the step's
// result, log lines and requests are compared. A provider marked for structured output is asked
// with a schema first. If it refuses, a plain request follows; if it stays silent or answers
// without content, none does. Other providers get a single plain request, and whenever no rewrite
// results the input text comes back. The outer spaces of the template show where trimming happens
// and where it does not.
constexpr const char* kTemplate = "  Clean up: ${output}  ";

// Model and key are looked up by provider id, so a test that changes the id must change the maps
// as well. The spaces in " model-x " reach the request as they are: trimming serves only to decide
// whether a model is blank.
settings::AppSettings settings_for(const settings::PostProcessProvider& provider, const std::string& key = "sk-1") {
  settings::AppSettings s;
  s.selected_language = "en";
  s.post_process_providers = {provider};
  s.post_process_provider_id = provider.id;
  s.post_process_models = {{provider.id, " model-x "}};
  s.post_process_api_keys = {{provider.id, key}};
  s.post_process_prompts = {{"p1", "Clean", kTemplate}};
  s.post_process_selected_prompt_id = "p1";
  return s;
}

json body_of(const test_support::HttpRequest& request) { return json::parse(request.body); }

TEST(PostProcessStep, StructuredRequestCarriesSystemPromptSchemaAndTheTextAsUserMessage) {
  // Two layers are undone here: the reply's content is a text that is itself JSON. After the
  // second parse U+200B and U+FEFF are removed, while the final space stays, giving "Hello world
  // ".
  QueuedServer server({reply(200, completion(R"("{\"transcription\":\"Hello \u200Bworld\uFEFF \"}")"))});
  const auto s = settings_for(provider_at(server.origin(), "custom", true));

  auto result = post_process_transcription(s, "hello world", true);
  EXPECT_EQ(result.final_text, "Hello world ");
  EXPECT_EQ(result.post_processed_text, "Hello world ");
  // The record keeps the template itself, outer spaces included, so it matches the stored prompt.
  EXPECT_EQ(result.post_process_prompt, kTemplate);

  ASSERT_EQ(server.requests().size(), 1u);
  // The system message is the template with ${output} removed and the ends trimmed, leaving "Clean
  // up:"; the transcript travels alone as the user message. The body is compared as text, so a
  // change in key order fails here too.
  EXPECT_EQ(server.requests()[0].body,
            R"({"model":" model-x ","messages":[{"role":"system","content":"Clean up:"},)"
            R"({"role":"user","content":"hello world"}],"response_format":{"type":"json_schema","json_schema":)"
            R"({"name":"transcription_output","strict":true,"schema":{"additionalProperties":false,"properties":)"
            R"({"transcription":{"description":"The cleaned and processed transcription text","type":"string"}},)"
            R"("required":["transcription"],"type":"object"}}},"reasoning_effort":"none"})");
}

TEST(PostProcessStep, StructuredRepliesOfAnotherShapeAreUsedWhole) {
  struct Case {
    std::string content_json;  // the reply's content as a JSON text
    std::string final_text;
    std::string logged;
  };
  // The fenced block is not unwrapped, so it fails to parse and is used as it stands. 5 and the
  // array parse but offer no text under 'transcription'. White space around the object does no
  // harm, and invisible characters are removed from text used whole as well, as U+200D shows.
  const std::vector<Case> cases = {
      {R"("```json\n{\"transcription\":\"x\"}\n```")", "```json\n{\"transcription\":\"x\"}\n```",
       "Failed to parse structured output JSON"},
      {R"("{\"transcription\":5}")", "{\"transcription\":5}", "missing 'transcription' field"},
      {R"("[\"a\"]")", "[\"a\"]", "missing 'transcription' field"},
      {R"(" {\"transcription\":\"spaced\"}\n")", "spaced", "Structured output post-processing succeeded"},
      {R"("plain words\u200D")", "plain words", "Failed to parse structured output JSON"},
  };
  for (const auto& c : cases) {
    QueuedServer server({reply(200, completion(c.content_json))});
    DebugLog log("velmar_lib::actions");
    auto result = post_process_transcription(settings_for(provider_at(server.origin(), "openai", true)), "t", true);
    EXPECT_EQ(result.final_text, c.final_text) << c.content_json;
    EXPECT_EQ(result.post_processed_text, c.final_text);
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    // Content in an unexpected shape is still an answer, so there is no second, plain request.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(PostProcessStep, ARefusedStructuredRequestFallsBackToThePlainPrompt) {
  // The replies are served in order: the structured request gets the 400, the plain one after it
  // gets the text.
  QueuedServer server({reply(400, "response_format not supported"), reply(200, completion(R"("Plain result")"))});
  DebugLog log("velmar_lib::actions");
  auto s = settings_for(provider_at(server.origin(), "openrouter", true));
  // With two placeholders the difference is plain: removing them gives "A  B" with two spaces for
  // the system message, filling them gives "A txt B txt" for the plain request.
  s.post_process_prompts[0].prompt = "A ${output} B ${output}";

  auto result = post_process_transcription(s, "txt", true);
  EXPECT_EQ(result.final_text, "Plain result");
  EXPECT_EQ(result.post_process_prompt, "A ${output} B ${output}");
  const auto requests = server.requests();
  // Must be fatal, because both requests are indexed below.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(body_of(requests[0])["messages"][0]["content"], "A  B");
  EXPECT_EQ(body_of(requests[0])["messages"][1]["content"], "txt");
  // The plain request has one user message and no response_format, but keeps the reasoning
  // settings. For openrouter these go as an object in both requests, where the custom provider got
  // reasoning_effort.
  EXPECT_EQ(requests[1].body, R"({"model":" model-x ","messages":[{"role":"user","content":"A txt B txt"}],)"
                              R"("reasoning":{"effort":"none","exclude":true}})");
  EXPECT_EQ(body_of(requests[0])["reasoning"], json::parse(R"({"effort":"none","exclude":true})"));
  EXPECT_NE(log.text().find("warning Structured output failed for provider 'openrouter': API request failed with "
                            "status 400 Bad Request: response_format not supported. Falling back to legacy mode."),
            std::string::npos)
      << log.text();
}

TEST(PostProcessStep, PlainRequestOutcomes) {
  struct Case {
    test_support::HttpReply answer;
    // Decides both checks: the final text and whether a rewrite was recorded.
    std::optional<std::string> rewritten;  // none: the text stays
    std::string logged;
  };
  // Only U+200B disappears from the first reply; its line breaks and spaces are kept. An empty
  // content is a successful rewrite that empties the text, whereas null content or an empty
  // choices array leaves the original in place.
  const std::vector<Case> cases = {
      {reply(200, completion(R"("\n Rewritten\u200B \n")")), "\n Rewritten \n", "LLM post-processing succeeded"},
      {reply(200, completion(R"("")")), "", "LLM post-processing succeeded"},
      {reply(200, completion("null")), std::nullopt, "error LLM API response has no content"},
      {reply(200, R"({"choices":[]})"), std::nullopt, "error LLM API response has no content"},
      {reply(429, "quota"), std::nullopt,
       "error LLM post-processing failed for provider 'openai': API request failed with status 429 Too Many Requests: "
       "quota. Falling back to original transcription."},
      {reply(200, "not json"), std::nullopt, "Failed to parse API response: error decoding response body"},
  };
  for (const auto& c : cases) {
    QueuedServer server({c.answer});
    DebugLog log("velmar_lib::actions");
    auto result = post_process_transcription(settings_for(provider_at(server.origin(), "openai")), "original", true);
    EXPECT_EQ(result.final_text, c.rewritten.value_or("original"));
    EXPECT_EQ(result.post_processed_text, c.rewritten);
    // The prompt is recorded only together with a rewrite, so a failed request leaves both unset.
    EXPECT_EQ(result.post_process_prompt, c.rewritten ? std::optional<std::string>(kTemplate) : std::nullopt);
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    ASSERT_EQ(server.requests().size(), 1u);
    // In the plain request the template keeps its outer spaces, in contrast to the trimmed system
    // prompt.
    EXPECT_EQ(body_of(server.requests()[0])["messages"][0]["content"], "  Clean up: original  ");
  }
}

TEST(PostProcessStep, StructuredSuccessWithoutContentDoesNotFallBack) {
  // The request succeeded, so nothing suggests that the provider rejects schemas, and the plain
  // prompt is not tried.
  QueuedServer server({reply(200, completion("null"))});
  auto result = post_process_transcription(settings_for(provider_at(server.origin(), "openai", true)), "x", true);
  EXPECT_EQ(result.final_text, "x");
  EXPECT_FALSE(result.post_processed_text);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(PostProcessStep, SkipsSendNothing) {
  // One server serves all the cases. Its reply would change the text, so a request that got
  // through shows in the result as well as in the count at the end.
  QueuedServer server({reply(200, completion(R"("rewritten")"))});
  // These settings work as they are, so each skip below comes from the case's own change.
  const auto base = settings_for(provider_at(server.origin()));
  struct Case {
    std::string name;
    std::function<void(settings::AppSettings&)> change;
    std::string text;
    std::string logged;
  };
  // Provider ids match with exact case here too. Blank means Unicode white space: U+3000 in the
  // model and the no-break space C2 A0 in the prompt count as empty.
  const std::vector<Case> cases = {
      {"no provider", [](auto& s) { s.post_process_provider_id = "CUSTOM"; }, "t",
       "Post-processing enabled but no provider is selected"},
      {"blank model", [](auto& s) { s.post_process_models["custom"] = " \t\u3000"; }, "t",
       "Post-processing skipped because provider 'custom' has no model configured"},
      {"no model entry", [](auto& s) { s.post_process_models.clear(); }, "t", "has no model configured"},
      {"no prompt selected", [](auto& s) { s.post_process_selected_prompt_id.reset(); }, "t",
       "Post-processing skipped because no prompt is selected"},
      {"prompt missing", [](auto& s) { s.post_process_selected_prompt_id = "gone"; }, "t",
       "Post-processing skipped because prompt 'gone' was not found"},
      {"blank prompt", [](auto& s) { s.post_process_prompts[0].prompt = "\n \xC2\xA0"; }, "t",
       "Post-processing skipped because the selected prompt is empty"},
      {"apple",
       [](auto& s) {
         // The provider, the selected id and the model entry change together; otherwise the step
         // would stop earlier, at a missing provider or model. The structured flag matters as
         // well, because without it this id is asked over HTTP like the others.
         s.post_process_providers[0].id = s.post_process_provider_id = "apple_intelligence";
         s.post_process_providers[0].supports_structured_output = true;
         s.post_process_models = {{"apple_intelligence", "m"}};
       },
       "t", "Apple Intelligence provider selected on unsupported platform"},
      {"empty transcript", [](auto&) {}, "", "Post-processing skipped because the transcription is empty"},
      {"blank transcript", [](auto&) {}, " \n ", "Post-processing skipped because the transcription is empty"},
  };
  for (const auto& c : cases) {
    auto s = base;
    c.change(s);
    DebugLog log("velmar_lib::actions");
    auto result = post_process_transcription(s, c.text, true);
    // A skipped text comes back exactly as given: " \n " is judged empty but is not trimmed.
    EXPECT_EQ(result.final_text, c.text) << c.name;
    EXPECT_FALSE(result.post_processed_text) << c.name;
    EXPECT_FALSE(result.post_process_prompt) << c.name;
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.name << ": " << log.text();
  }
  EXPECT_TRUE(server.requests().empty());

  // Without the rewrite flag nothing is asked, whatever the settings say.
  auto unasked = post_process_transcription(base, "t", false);
  // The same settings lead to a request when the flag is true, so it is the flag alone that holds
  // it back.
  EXPECT_EQ(unasked.final_text, "t");
  EXPECT_FALSE(unasked.post_processed_text);
  EXPECT_TRUE(server.requests().empty());
}

TEST(PostProcessStep, AppleIntelligenceWithoutStructuredOutputIsAskedLikeAnyProvider) {
  // With the structured flag left at false, the platform check does not apply.
  QueuedServer server({reply(200, completion(R"("ok")"))});
  auto result = post_process_transcription(settings_for(provider_at(server.origin(), "apple_intelligence")), "t", true);
  EXPECT_EQ(result.final_text, "ok");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(PostProcessStep, AProviderWithoutAKeyIsAskedWithoutAuthorisation) {
  QueuedServer server({reply(200, completion(R"("ok")"))});
  auto s = settings_for(provider_at(server.origin(), "groq"));
  // The entry is missing, not empty. The step goes ahead without a key for groq, although listing
  // that provider's models requires one.
  s.post_process_api_keys.clear();
  EXPECT_EQ(post_process_transcription(s, "t", true).final_text, "ok");
  EXPECT_EQ(server.requests().at(0).header("authorization"), "");
}

TEST(PostProcessStep, ASilentProviderFailsTheStepOnceWithinTheLimit) {
  test_support::HttpReply late = reply(200, completion(R"("late")"));
  late.delay = 5s;
  QueuedServer server({late});
  DebugLog log("velmar_lib::actions");
  PostProcessOptions options;
  // Both limits lie well below the 5 s delay, so the reply cannot arrive in time.
  options.completion_limits = {1s, 300ms};

  auto result = post_process_transcription(settings_for(provider_at(server.origin(), "openai", true)), "as spoken",
                                           true, options);
  EXPECT_EQ(result.final_text, "as spoken");
  EXPECT_FALSE(result.post_processed_text);
  // A retry would wait for the full limit again and double the delay before the user gets the
  // text.
  EXPECT_EQ(server.requests().size(), 1u) << "no plain retry after a provider that did not answer";
  EXPECT_NE(log.text().find("error LLM post-processing failed for provider 'openai': HTTP request failed"),
            std::string::npos)
      << log.text();
  // The failure is logged as final, not as a structured request that was refused, since the
  // fallback is reserved for providers that answered.
  EXPECT_EQ(log.text().find("Falling back to legacy mode"), std::string::npos);
}

TEST(PostProcessStep, TheKeyAppearsInNoLogLineOrErrorText) {
  const std::string key = "sk-VERY-SECRET-KEY";
  // The first key is sent and answered with 401. The second ends in a newline, which a header
  // value cannot hold, so it takes the path that fails before sending. Both paths build an error
  // text that reaches the log.
  for (const std::string& bad_key : {key, key + "\n"}) {
    QueuedServer server({reply(401, "invalid api key")});
    // The step and the client log to separate targets, so both are captured before the call and
    // searched together.
    DebugLog actions("velmar_lib::actions");
    DebugLog client("velmar_lib::llm_client");
    auto result =
        post_process_transcription(settings_for(provider_at(server.origin(), "openai", true), bad_key), "text", true);
    EXPECT_EQ(result.final_text, "text");
    const std::string logged = actions.text() + client.text();
    // Shows that the failure was in fact logged; without it an empty log would pass the search for
    // the key.
    EXPECT_NE(logged.find("Falling back to original transcription"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("SECRET"), std::string::npos) << logged;
    if (bad_key.back() == '\n') {
      EXPECT_TRUE(server.requests().empty()) << "refused before sending";
    }
  }
}

TEST(PostProcessText, PromptAndReplyHelpers) {
  // The placeholders are removed before trimming. The other way round, the space ahead of the last
  // placeholder would be left at the end; the double space inside stays.
  EXPECT_EQ(build_system_prompt("\u3000 Fix ${output} and ${output}\n"), "Fix  and");
  EXPECT_EQ(build_system_prompt("${output}"), "");
  // Adjacent placeholders are each replaced, and the next line shows that the extra "$" and "}"
  // around a match are left alone.
  EXPECT_EQ(replace_all("${output}${output}x", kOutputPlaceholder, "ab"), "ababx");
  EXPECT_EQ(replace_all("$${output}}", kOutputPlaceholder, "-"), "$-}");
  // U+200B, U+200C, U+200D and U+FEFF are removed wherever they stand. U+2060 is invisible too but
  // is not in the set, so it remains.
  EXPECT_EQ(strip_invisible_chars("\u200Ba\u200Cb\u200Dc\uFEFF d\u2060"), "abc d\u2060");
  // C2 85 is U+0085 and E2 80 A8 is U+2028, both White_Space beyond ASCII. The space between the
  // letters is kept.
  EXPECT_EQ(trim_white_space("\xC2\x85 a b \xE2\x80\xA8"), "a b");
  // A byte that is not valid UTF-8 is not white space, so trimming stops at it and keeps it.
  EXPECT_EQ(trim_white_space(" \xFF "), "\xFF");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B"), "\xE2\x80\x8B");  // zero width space is not White_Space
}

}  // namespace
}  // namespace velmar::post_process
