#pragma once
// The step every transcription passes through before it is stored and pasted: Chinese script conversion
// when the language setting names a script, then, when the caller asks for it, a rewrite by the selected
// language-model provider with the selected prompt. It never fails: a skipped or failed stage is logged and
// leaves the text as it stood before that stage.
#include "managers/post_process/llm_http.h"
#include "settings/app_settings.h"

#include <filesystem>
#include <optional>
#include <string>

namespace velmar::post_process {

struct ProcessedTranscription {
  std::string final_text;                          // what the caller stores and pastes
  std::optional<std::string> post_processed_text;  // the rewrite, or the conversion when no rewrite was asked
  std::optional<std::string> post_process_prompt;  // the selected prompt's template, when the rewrite produced text
};

// What the step needs beyond the settings; the defaults are the program's.
struct PostProcessOptions {
  HttpLimits completion_limits = kCompletionLimits;
  HttpLimits model_list_limits = kModelListLimits;
  std::optional<std::filesystem::path> opencc_config_dir;  // none: OpenCC's installed data
};

// `settings` is the caller's snapshot, read once at the start of the call.
ProcessedTranscription post_process_transcription(const settings::AppSettings& settings,
                                                  const std::string& transcription, bool post_process,
                                                  const PostProcessOptions& options = {});

// The rewritten text, or none when the rewrite is skipped or fails.
std::optional<std::string> rewrite_transcription(const settings::AppSettings& settings, const std::string& text,
                                                 const HttpLimits& limits = kCompletionLimits);

}  // namespace velmar::post_process
