/*
 * Keeps the stored selection, the loaded model and the catalogue in step when a model is chosen or
 * deleted. Choosing checks the catalogue, stores the selection and then either loads the model or,
 * when the unload setting is immediate, only announces the change. Deleting goes the other way
 * round: unload, clear the selection, then remove the model, with a failure ending the command at
 * that step.
 */
#include "commands/model_selection.h"

#include "settings/settings_access.h"
#include "base/event_emitter.h"
#include "base/log.h"

#include <algorithm>

namespace velmar::commands {
namespace {

auto log() { return base::log::get("velmar_lib::commands::models"); }

}  // namespace

Answer set_active_model(CommandContext&, const Args& args, model::ModelManager& models,
                        transcription::TranscriptionManager& transcription, OptionalStore store,
                        std::shared_ptr<base::EventEmitter> events) {
  const auto id = args.string("model_id");
  // Held until the command ends, on every path: a second selection is refused meanwhile and a transcription
  // waits for the load.
  auto guard = transcription.try_begin_loading();
  if (!guard) return base::err("Model load already in progress");
  // These checks come before the first write, so a refused id leaves the settings unchanged.
  const auto info = models.get_model_info(id);
  if (!info) return base::err("Model not found: " + id);
  if (!info->is_downloaded) return base::err("Model not downloaded: " + id);
  if (!store) return base::err("The settings store is not available");

  std::string previous;
  auto timeout = settings::ModelUnloadTimeout::Min5;
  // Old values are read and new ones written in the same update, so `previous` and `timeout` come
  // from the very record being changed.
  auto selected = settings::update_settings(*store, [&](settings::AppSettings& s) {
    previous = s.selected_model;
    timeout = s.model_unload_timeout;
    s.selected_model = id;
    const auto& languages = info->supported_languages;
    // An empty language list counts as no restriction. With the list {"en", "de"}, a selected "fr"
    // becomes "auto", while "de" or "auto" stays.
    if (s.selected_language != "auto" && !languages.empty() &&
        std::find(languages.begin(), languages.end(), s.selected_language) == languages.end()) {
      log()->info("Resetting language from '{}' to 'auto' (not supported by {})", s.selected_language, id);
      s.selected_language = "auto";
    }
  });
  if (!selected) return base::err(selected.error());

  // Nothing is loaded on this path, so the command announces the new selection itself. Without an
  // event bus it still succeeds.
  if (timeout == settings::ModelUnloadTimeout::Immediately) {
    if (events) {
      transcription::ModelStateEvent event{"selection_changed", id, info->name, std::nullopt};
      try {
        events->emit(transcription::kModelStateChanged, transcription::to_json(event));
      } catch (...) {
        // The pages reread the selection on their next event anyway.
      }
    }
    log()->info("Model selection changed to {} (not loading — unload set to Immediately).", id);
    return ok_null();
  }
  // The new selection is already stored here, so a failed load has to write the earlier one back.
  // The result of that write is dropped so that the answer carries the load error.
  if (auto loaded = transcription.load_model(id); !loaded) {
    (void)settings::update_settings(*store, [&](settings::AppSettings& s) { s.selected_model = previous; });
    return base::err(loaded.error());
  }
  return ok_null();
}

Answer delete_model(CommandContext&, const Args& args, model::ModelManager& models,
                    transcription::TranscriptionManager& transcription, OptionalStore store) {
  const auto id = args.string("model_id");
  // The stored selection decides, not what is loaded; deleting any other model leaves both alone.
  if (store && settings::get_settings(*store).selected_model == id) {
    if (auto unloaded = transcription.unload_model(); !unloaded)
      return base::err("Failed to unload model: " + unloaded.error());
    log()->info("Deleting the selected model {}; no model stays selected", id);
    if (auto cleared = settings::update_settings(*store, [](auto& s) { s.selected_model.clear(); }); !cleared)
      return base::err(cleared.error());
  }
  if (auto deleted = models.delete_model(id); !deleted) return base::err(deleted.error());
  return ok_null();
}

}  // namespace velmar::commands
