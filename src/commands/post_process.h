#pragma once
// Language-model post-processing as the rest of the program reaches it: the step that every transcription
// passes through (settings read from the store at the call) and the command that lists a provider's models.
// A registered post_process::PostProcessOptions replaces the network limits and OpenCC's data folder.
#include "commands/command_context.h"
#include "commands/setting_services.h"
#include "managers/post_process/post_process_step.h"

#include <memory>
#include <string>

namespace velmar::commands {

using OptionalOptions = std::shared_ptr<post_process::PostProcessOptions>;

// Converts the script and, when `post_process` is true, rewrites the text with the selected provider and
// prompt. Never fails: without a settings store or when a stage fails, the text goes on as it stood.
post_process::ProcessedTranscription post_process_transcription(const OptionalStore& store,
                                                                const OptionalOptions& options,
                                                                const std::string& transcription, bool post_process);

// The model names of provider `provider_id`, as the provider lists them.
Answer fetch_post_process_models(CommandContext&, const Args&, OptionalStore, OptionalOptions);

}  // namespace velmar::commands
