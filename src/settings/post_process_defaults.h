#pragma once
// Built-in language-model providers, the default rewrite prompt, and the step that brings stored settings up
// to the providers of this version.
#include "settings/records.h"

#include <vector>

namespace velmar::settings {

struct AppSettings;

std::vector<PostProcessProvider> default_post_process_providers();
TextMap default_post_process_models();
SecretMap default_post_process_api_keys();
std::vector<LLMPrompt> default_post_process_prompts();

// Appends missing built-in providers, corrects their structured-output flag, and adds "" key and model entries
// for built-in ids that lack them. Removes nothing. Returns true when it changed the record.
bool ensure_post_process_defaults(AppSettings& settings);

}  // namespace velmar::settings
