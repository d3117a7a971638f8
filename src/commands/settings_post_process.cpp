// The settings writers of post-processing: on/off, the provider and its model, API key and base URL, and
// the rewrite prompts.
#include "commands/settings.h"

#include "commands/settings_change.h"
#include "settings/records.h"

#include <algorithm>
#include <chrono>

namespace velmar::commands {
namespace {

using base::err;
using settings::AppSettings;
using settings::LLMPrompt;
using settings::PostProcessProvider;
using settings_change::try_change;

// The pointer leads into the record's own vector, so a write through it edits the record. Use it
// only inside the edit and before the vector grows or shrinks. An unknown id gives null.
PostProcessProvider* find_provider(AppSettings& s, const std::string& id) {
  auto it = std::find_if(s.post_process_providers.begin(), s.post_process_providers.end(),
                         [&](const PostProcessProvider& p) { return p.id == id; });
  return it == s.post_process_providers.end() ? nullptr : &*it;
}

LLMPrompt* find_prompt(AppSettings& s, const std::string& id) {
  auto it = std::find_if(s.post_process_prompts.begin(), s.post_process_prompts.end(),
                         [&](const LLMPrompt& p) { return p.id == id; });
  return it == s.post_process_prompts.end() ? nullptr : &*it;
}

std::string provider_not_found(const std::string& id) { return "Provider '" + id + "' not found"; }
std::string prompt_not_found(const std::string& id) { return "Prompt with id '" + id + "' not found"; }

// Sets `map[provider_id] = value` for a known provider.
template <typename Map>
Answer set_provider_entry(const OptionalStore& store, const Args& args, Map AppSettings::*map, const char* value_key) {
  const std::string id = args.string("provider_id");
  const std::string value = args.string(value_key);
  return try_change(store, [&](AppSettings& s) -> base::Status {
    // The check has to come before the assignment below, since indexing the map with an unknown id
    // would add an entry that belongs to no provider.
    if (!find_provider(s, id)) return err(provider_not_found(id));
    (s.*map)[id] = value;
    return base::ok_status();
  });
}

// "prompt_" and the milliseconds since the epoch; a later millisecond when two prompts are added within one,
// since deleting an id removes every prompt that has it.
std::string fresh_prompt_id(const AppSettings& s) {
  // Call this inside the edit that adds the prompt: the ids are compared with the record passed
  // in, and an id chosen from an earlier copy could be taken by the time of the write.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  auto taken = [&](const std::string& id) {
    return std::any_of(s.post_process_prompts.begin(), s.post_process_prompts.end(),
                       [&](const LLMPrompt& p) { return p.id == id; });
  };
  // With `prompt_1000` and `prompt_1001` stored and a clock reading of 1000, the loop tries both
  // and ends with `prompt_1002`.
  std::string id = "prompt_" + std::to_string(ms);
  while (taken(id)) id = "prompt_" + std::to_string(++ms);
  return id;
}

}  // namespace

// The flag is stored first; the post-processing shortcut then follows it. A registration that fails leaves
// the shortcut as it was until the next refresh, which reads the stored flag.
Answer change_post_process_enabled_setting(CommandContext&, const Args& args, OptionalStore store,
                                           OptionalEffects registered) {
  const bool enabled = args.boolean("enabled");
  // Copied out of the record so that the registration can run after the change has returned. It
  // stays empty when the record has no such binding, and then nothing is registered or removed.
  std::optional<settings::ShortcutBinding> binding;
  auto stored = settings_change::change(store, [&](AppSettings& s) {
    s.post_process_enabled = enabled;
    if (auto it = s.bindings.find("transcribe_with_post_process"); it != s.bindings.end()) binding = it->second;
  });
  if (!stored) return stored;
  const auto& effects = settings_change::effects(registered);
  // The status is dropped on purpose: the flag is already stored, so the answer is null even when
  // the keyboard side refuses.
  if (binding && effects.set_binding_registered) (void)effects.set_binding_registered(*binding, enabled);
  return ok_null();
}

Answer set_post_process_provider(CommandContext&, const Args& args, OptionalStore store) {
  const std::string id = args.string("provider_id");
  return try_change(store, [&](AppSettings& s) -> base::Status {
    // Refusing an unknown id keeps this command from selecting a provider that the list does not
    // hold.
    if (!find_provider(s, id)) return err(provider_not_found(id));
    s.post_process_provider_id = id;
    return base::ok_status();
  });
}

Answer change_post_process_model_setting(CommandContext&, const Args& args, OptionalStore store) {
  // Models are kept per provider id, not for the selected provider alone, so a model can be set
  // for a provider that is not in use, and switching providers loses none of them.
  return set_provider_entry(store, args, &AppSettings::post_process_models, "model");
}

// The key is never logged; the store keeps it protected.
Answer change_post_process_api_key_setting(CommandContext&, const Args& args, OptionalStore store) {
  return set_provider_entry(store, args, &AppSettings::post_process_api_keys, "api_key");
}

Answer change_post_process_base_url_setting(CommandContext&, const Args& args, OptionalStore store) {
  const std::string id = args.string("provider_id");
  const std::string base_url = args.string("base_url");
  return try_change(store, [&](AppSettings& s) -> base::Status {
    auto* provider = find_provider(s, id);
    if (!provider) return err(provider_not_found(id));
    // Existence is tested first, so an unknown id gets the "not found" text and a known one other
    // than `custom` gets this refusal, which shows the label instead of the id.
    if (provider->id != "custom") return err("Provider '" + provider->label + "' does not allow editing the base URL");
    provider->base_url = base_url;
    return base::ok_status();
  });
}

Answer add_post_process_prompt(CommandContext&, const Args& args, OptionalStore store) {
  // The id stays empty until the edit runs, because a free one can only be picked against the
  // prompts in the record. The lambda captures `added` by reference, so the answer below carries
  // the id that was stored.
  LLMPrompt added{"", args.string("name"), args.string("prompt")};
  auto stored = settings_change::change(store, [&](AppSettings& s) {
    added.id = fresh_prompt_id(s);
    s.post_process_prompts.push_back(added);
  });
  // Without this return the page would receive a prompt that was never saved.
  if (!stored) return stored;
  return settings::to_command_value(added);
}

Answer update_post_process_prompt(CommandContext&, const Args& args, OptionalStore store) {
  const std::string id = args.string("id");
  const std::string name = args.string("name");
  const std::string text = args.string("prompt");
  return try_change(store, [&](AppSettings& s) -> base::Status {
    // If several prompts shared an id, only the first would be edited, whereas deleting removes
    // them all.
    auto* prompt = find_prompt(s, id);
    if (!prompt) return err(prompt_not_found(id));
    prompt->name = name;
    prompt->prompt = text;
    return base::ok_status();
  });
}

Answer delete_post_process_prompt(CommandContext&, const Args& args, OptionalStore store) {
  const std::string id = args.string("id");
  return try_change(store, [&](AppSettings& s) -> base::Status {
    auto& prompts = s.post_process_prompts;
    // The size is tested before the id, so with a single prompt left even an unknown id is
    // answered with "Cannot delete the last prompt".
    if (prompts.size() < 2) return err("Cannot delete the last prompt");
    if (std::erase_if(prompts, [&](const LLMPrompt& p) { return p.id == id; }) == 0) return err(prompt_not_found(id));
    // The selection must not keep naming a deleted prompt. With prompts A, B and C and A selected,
    // deleting A selects B, while deleting C leaves A selected. The list can end up empty only
    // when all its prompts shared the deleted id; the selection is then cleared.
    if (s.post_process_selected_prompt_id == id) {
      s.post_process_selected_prompt_id =
          prompts.empty() ? std::nullopt : std::optional<std::string>(prompts.front().id);
    }
    return base::ok_status();
  });
}

Answer set_post_process_selected_prompt(CommandContext&, const Args& args, OptionalStore store) {
  const std::string id = args.string("id");
  return try_change(store, [&](AppSettings& s) -> base::Status {
    // Like the deletion above, this keeps the selection on a prompt that exists; a refused id
    // leaves the earlier selection in place.
    if (!find_prompt(s, id)) return err(prompt_not_found(id));
    s.post_process_selected_prompt_id = id;
    return base::ok_status();
  });
}

}  // namespace velmar::commands
