/*
 * Takes a transcription through Chinese script conversion and, on request, a rewrite by a language
 * model. post_process_transcription converts first and hands the converted text to
 * rewrite_transcription, which checks the settings, builds one ChatCompletionCall and sends it at
 * most twice: in structured form if the provider supports that, then as a plain prompt if the
 * provider answered the first with an error. A skip or failure in the rewrite comes back as an
 * empty optional, and the converted text then stands. The settings are only read, and pointers
 * into them are used during the call.
 */
#include "managers/post_process/post_process_step.h"

#include "managers/post_process/chinese_script.h"
#include "managers/post_process/llm_client.h"
#include "managers/post_process/post_process_text.h"
#include "base/log.h"

#include <algorithm>

namespace velmar::post_process {
namespace {

using nlohmann::ordered_json;

std::shared_ptr<spdlog::logger> log() { return base::log::get("velmar_lib::actions"); }

// The structured answer's shape; keys in ascending byte order, as providers compare schemas textually.
ordered_json transcription_schema() {
  ordered_json transcription = ordered_json::object();
  transcription["description"] = "The cleaned and processed transcription text";
  transcription["type"] = "string";
  ordered_json schema = ordered_json::object();
  // ordered_json writes keys as they were inserted, so a new key must be assigned at its sorted
  // place, here and in the inner object.
  schema["additionalProperties"] = false;
  schema["properties"] = ordered_json{{"transcription", transcription}};
  schema["required"] = ordered_json::array({"transcription"});
  schema["type"] = "object";
  return schema;
}

// The two ways to ask for less reasoning, matching the fields reasoning_effort and reasoning of
// ChatCompletionCall; reasoning_for sets at most one of them.
struct ReasoningChoice {
  std::optional<std::string> effort;
  std::optional<ReasoningConfig> config;
};

// "openrouter" gets the object {"effort":"none","exclude":true} under "reasoning", "custom" gets
// the plain key "reasoning_effort" with "none", and for other providers neither key is written.
ReasoningChoice reasoning_for(const std::string& provider_id) {
  if (provider_id == "openrouter") return {std::nullopt, ReasoningConfig{"none", true}};
  if (provider_id == "custom") return {"none", std::nullopt};
  return {};
}

// The result points into `items`, so it holds only while that vector lives unchanged. With
// duplicate ids the first one wins; null means no match.
template <typename T>
const T* find_by_id(const std::vector<T>& items, const std::string& id) {
  auto it = std::find_if(items.begin(), items.end(), [&](const T& item) { return item.id == id; });
  return it == items.end() ? nullptr : &*it;
}

// A missing entry and an empty one look the same to the caller: an empty model skips the rewrite,
// while an empty API key leads to a request without a credential header.
std::string value_or_empty(const std::map<std::string, std::string>& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

// The structured answer {"transcription": "..."}; a reply of another shape is used whole.
std::string read_structured(const std::string& provider_id, const std::string& content) {
  nlohmann::json parsed;
  try {
    // The throwing form of parse supplies the message that is logged below. The exception must be
    // caught here, as the step promises its callers never to fail.
    parsed = nlohmann::json::parse(content);
  } catch (const nlohmann::json::exception& e) {
    log()->error("Failed to parse structured output JSON: {}. Returning raw content.", e.what());
    return strip_invisible_chars(content);
  }
  if (parsed.is_object()) {
    const auto member = parsed.find("transcription");
    // {"transcription":"Hi"} gives "Hi". {"text":"Hi"} and {"transcription":5} both fall through
    // to the end and come back as the raw JSON text.
    if (member != parsed.end() && member->is_string()) {
      std::string rewritten = strip_invisible_chars(member->get<std::string>());
      log()->debug("Structured output post-processing succeeded for provider '{}'. Output length: {} chars",
                   provider_id, rewritten.size());
      return rewritten;
    }
  }
  log()->error("Structured output response missing 'transcription' field");
  return strip_invisible_chars(content);
}

}  // namespace

std::optional<std::string> rewrite_transcription(const settings::AppSettings& settings, const std::string& text,
                                                 const HttpLimits& limits) {
  // Nothing to rewrite: a request would only pay for the model to invent text.
  if (trim_white_space(text).empty()) {
    log()->debug("Post-processing skipped because the transcription is empty");
    return std::nullopt;
  }
  const auto* provider = find_by_id(settings.post_process_providers, settings.post_process_provider_id);
  if (!provider) {
    log()->debug("Post-processing enabled but no provider is selected");
    return std::nullopt;
  }
  // Trimming serves only the emptiness test below; the model name is sent as stored.
  const std::string model = value_or_empty(settings.post_process_models, provider->id);
  if (trim_white_space(model).empty()) {
    log()->debug("Post-processing skipped because provider '{}' has no model configured", provider->id);
    return std::nullopt;
  }
  if (!settings.post_process_selected_prompt_id) {
    log()->debug("Post-processing skipped because no prompt is selected");
    return std::nullopt;
  }
  // The selected id may name a prompt that is no longer in the list, so a set id alone does not
  // prove there is a prompt.
  const auto* prompt = find_by_id(settings.post_process_prompts, *settings.post_process_selected_prompt_id);
  if (!prompt) {
    log()->debug("Post-processing skipped because prompt '{}' was not found",
                 *settings.post_process_selected_prompt_id);
    return std::nullopt;
  }
  if (trim_white_space(prompt->prompt).empty()) {
    log()->debug("Post-processing skipped because the selected prompt is empty");
    return std::nullopt;
  }
  log()->debug("Starting LLM post-processing with provider '{}' (model: {})", provider->id, model);

  const auto reasoning = reasoning_for(provider->id);
  // The values go by position, in the order the fields are declared in ChatCompletionCall. Key,
  // model and text are all strings, so swapping two of them would still compile.
  ChatCompletionCall call{*provider,
                          value_or_empty(settings.post_process_api_keys, provider->id),
                          model,
                          text,
                          std::nullopt,
                          std::nullopt,
                          reasoning.effort,
                          reasoning.config};

  if (provider->supports_structured_output) {
    log()->debug("Using structured outputs for provider '{}'", provider->id);
    if (provider->id == "apple_intelligence") {
      log()->debug("Apple Intelligence provider selected on unsupported platform");
      return std::nullopt;
    }
    // Works on a copy, so the plain form below starts without the system prompt and the schema.
    // Here the prompt, stripped of its placeholder, is the system message and the transcription
    // alone is the user message.
    ChatCompletionCall structured = call;
    structured.system_prompt = build_system_prompt(prompt->prompt);
    structured.json_schema = transcription_schema();
    auto result = send_chat_completion(structured, limits);
    if (result) {
      // A successful reply without content ends the rewrite; only an error reply leads on to the
      // plain form.
      if (!result.value()) {
        log()->error("LLM API response has no content");
        return std::nullopt;
      }
      return read_structured(provider->id, *result.value());
    }
    // A provider that never answered will not answer the plain form either; waiting for it twice would hold
    // the dictation for twice the limit.
    if (result.failure().kind == kNoAnswerFailure) {
      log()->error("LLM post-processing failed for provider '{}': {}. Falling back to original transcription.",
                   provider->id, result.error());
      return std::nullopt;
    }
    // Reached when the provider did reply but the request failed, for example with status 400 for
    // a body whose response_format it does not accept. The plain form leaves that member out.
    log()->warn("Structured output failed for provider '{}': {}. Falling back to legacy mode.", provider->id,
                result.error());
  }

  // The plain form puts everything in one user message: the prompt "Fix: ${output}" with the text
  // "helo" is sent as "Fix: helo". The reasoning fields stay as they were set above.
  call.user_content = replace_all(prompt->prompt, kOutputPlaceholder, text);
  log()->debug("Processed prompt length: {} chars", call.user_content.size());
  auto result = send_chat_completion(call, limits);
  if (!result) {
    log()->error("LLM post-processing failed for provider '{}': {}. Falling back to original transcription.",
                 provider->id, result.error());
    return std::nullopt;
  }
  if (!result.value()) {
    log()->error("LLM API response has no content");
    return std::nullopt;
  }
  std::string rewritten = strip_invisible_chars(*result.value());
  log()->debug("LLM post-processing succeeded for provider '{}'. Output length: {} chars", provider->id,
               rewritten.size());
  return rewritten;
}

ProcessedTranscription post_process_transcription(const settings::AppSettings& settings,
                                                  const std::string& transcription, bool post_process,
                                                  const PostProcessOptions& options) {
  ProcessedTranscription result{transcription, std::nullopt, std::nullopt};
  // An empty optional leaves the transcription in final_text as it came.
  if (auto converted = convert_chinese_script(transcription, settings.selected_language, options.opencc_config_dir))
    result.final_text = std::move(*converted);

  if (!post_process) {
    // A conversion can return the text unchanged; post_processed_text is set only when there is a
    // real difference.
    if (result.final_text != transcription) result.post_processed_text = result.final_text;
    return result;
  }
  // The model sees the converted text. If the rewrite gives nothing, final_text keeps the
  // conversion and both optional fields stay empty.
  if (auto rewritten = rewrite_transcription(settings, result.final_text, options.completion_limits)) {
    // The copy has to come before the move on the next line, which leaves the source string
    // unspecified.
    result.final_text = *rewritten;
    result.post_processed_text = std::move(*rewritten);
    if (settings.post_process_selected_prompt_id) {
      // rewrite_transcription returns only the text, so the prompt is looked up again in the same
      // settings. The template is stored with its placeholder, not the filled-in text.
      if (const auto* prompt = find_by_id(settings.post_process_prompts, *settings.post_process_selected_prompt_id))
        result.post_process_prompt = prompt->prompt;
    }
  }
  return result;
}

}  // namespace velmar::post_process
