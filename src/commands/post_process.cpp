/*
 * Connects the post-processing step and the model listing to the settings store and the registered
 * options. Both read the settings at each call, so a changed provider or key counts from the next
 * one. The step hands back a transcription even without a store, whereas the listing checks store,
 * provider and key in turn and asks the provider only when all of them pass.
 */
#include "commands/post_process.h"

#include "commands/settings_change.h"
#include "managers/post_process/llm_client.h"
#include "managers/post_process/post_process_text.h"
#include "settings/settings_access.h"

#include <algorithm>

namespace velmar::commands {
namespace {

// Gives a copy of the registered options, or default-constructed ones when nothing is registered.
post_process::PostProcessOptions options(const OptionalOptions& registered) {
  return registered ? *registered : post_process::PostProcessOptions{};
}

}  // namespace

post_process::ProcessedTranscription post_process_transcription(const OptionalStore& store,
                                                                const OptionalOptions& registered,
                                                                const std::string& transcription, bool post_process) {
  if (!store) return {transcription, std::nullopt, std::nullopt};
  return post_process::post_process_transcription(settings::get_settings(*store), transcription, post_process,
                                                  options(registered));
}

Answer fetch_post_process_models(CommandContext&, const Args& args, OptionalStore store, OptionalOptions registered) {
  const std::string id = args.string("provider_id");
  if (!store) return base::err(settings_change::kNoStore);
  // `provider` and `key` below are iterators into this local record, so it has to live until the
  // fetch is done.
  const auto s = settings::get_settings(*store);
  auto provider = std::find_if(s.post_process_providers.begin(), s.post_process_providers.end(),
                               [&](const settings::PostProcessProvider& p) { return p.id == id; });
  if (provider == s.post_process_providers.end()) return base::err("Provider '" + id + "' not found");
  // Refused ahead of the key check, so the user is not asked for a key that would not help.
  if (provider->id == "apple_intelligence")
    return base::err("Apple Intelligence is only available on Apple silicon Macs running macOS 15 or later.");
  auto key = s.post_process_api_keys.find(id);
  // No entry and an empty key are treated alike, and a key of blanks such as "  " also counts as
  // missing. Trimming serves that test only; the fetch gets the key as stored. The "custom"
  // provider may go without one.
  const std::string api_key = key == s.post_process_api_keys.end() ? std::string() : key->second;
  if (post_process::trim_white_space(api_key).empty() && provider->id != "custom")
    return base::err("API key is required for " + provider->label +
                     ". Please add an API key to list available models.");

  auto names = post_process::fetch_llm_models(*provider, api_key, options(registered).model_list_limits);
  if (!names) return names.failure();
  // Starts as an array so that a provider without models answers [] and not null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (auto& name : names.value()) list.push_back(std::move(name));
  return list;
}

}  // namespace velmar::commands
