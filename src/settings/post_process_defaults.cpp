/*
 * Supplies the built-in provider table and what is derived from it, and brings an existing
 * settings record in line with that table. The model and key maps and the reconciling step all
 * walk default_post_process_providers, so a row added there reaches each of them without further
 * edits. The reconciling step reports whether it changed anything, which lets a caller store the
 * record just when needed.
 */
#include "settings/post_process_defaults.h"

#include "settings/app_settings.h"
#include "base/log.h"

#include <algorithm>

namespace velmar::settings {

std::vector<PostProcessProvider> default_post_process_providers() {
  // The two flags are adjacent bools, editable first and structured output second, so swapping
  // them in a row still compiles. Each row gets the same "/models" endpoint.
  auto provider = [](const char* id, const char* label, const char* base_url, bool editable, bool structured) {
    return PostProcessProvider{id, label, base_url, editable, std::string("/models"), structured};
  };
  return {
      provider("openai", "OpenAI", "https://api.openai.com/v1", false, true),
      provider("zai", "Z.AI", "https://api.z.ai/api/paas/v4", false, true),
      provider("openrouter", "OpenRouter", "https://openrouter.ai/api/v1", false, true),
      provider("anthropic", "Anthropic", "https://api.anthropic.com/v1", false, false),
      provider("groq", "Groq", "https://api.groq.com/openai/v1", false, false),
      provider("cerebras", "Cerebras", "https://api.cerebras.ai/v1", false, true),
      provider("bedrock_mantle", "AWS Bedrock (Mantle)", "https://bedrock-mantle.us-east-1.api.aws/v1", false, true),
      provider("custom", "Custom", "http://localhost:11434/v1", true, false),
  };
}

TextMap default_post_process_models() {
  TextMap out;
  for (const auto& p : default_post_process_providers()) out.emplace(p.id, "");
  return out;
}

// Same ids as the model map, but in a SecretMap, whose debug_string overload hides the values.
SecretMap default_post_process_api_keys() {
  SecretMap out;
  for (const auto& p : default_post_process_providers()) out.emplace(p.id, "");
  return out;
}

std::vector<LLMPrompt> default_post_process_prompts() {
  return {LLMPrompt{
      "default_improve_transcriptions", "Improve Transcriptions",
      "Clean this transcript:\n"
      "1. Fix spelling, capitalization, and punctuation errors\n"
      "2. Convert number words to digits (twenty-five \u2192 25, ten percent \u2192 10%, five dollars \u2192 $5)\n"
      "3. Replace spoken punctuation with symbols (period \u2192 ., comma \u2192 ,, question mark \u2192 ?)\n"
      "4. Remove filler words (um, uh, like as filler)\n"
      "5. Keep the language in the original version (if it was french, keep it in french for example)\n"
      "\n"
      "Preserve exact meaning and word order. Do not paraphrase or reorder content.\n"
      "\n"
      "Return only the cleaned transcript.\n"
      "\n"
      "Transcript:\n"
      "${output}"}};
}

// Works on the record in place and can be repeated: a second call finds nothing to do and returns
// false. A record that holds two of the eight built-ins gains the other six at the end of its
// list, after any providers with ids of their own.
bool ensure_post_process_defaults(AppSettings& settings) {
  auto log = base::log::get("velmar_lib::settings");
  bool changed = false;
  for (const auto& builtin : default_post_process_providers()) {
    auto& providers = settings.post_process_providers;
    auto found = std::find_if(providers.begin(), providers.end(),
                              [&](const PostProcessProvider& p) { return p.id == builtin.id; });
    if (found == providers.end()) {
      providers.push_back(builtin);
      changed = true;
    } else if (found->supports_structured_output != builtin.supports_structured_output) {
      log->debug("Updating supports_structured_output for provider '{}' from {} to {}", builtin.id,
                 found->supports_structured_output, builtin.supports_structured_output);
      // Just this flag follows the built-in row; a stored label, base URL or endpoint that differs
      // is kept.
      found->supports_structured_output = builtin.supports_structured_output;
      changed = true;
    }
    // emplace leaves an existing entry alone and its second is true on insertion, so a stored key
    // is not overwritten. The |= evaluates its right side even when changed is already true, so
    // the insertion still happens.
    changed |= settings.post_process_api_keys.emplace(builtin.id, "").second;
    changed |= settings.post_process_models.emplace(builtin.id, "").second;
  }
  return changed;
}

}  // namespace velmar::settings
