/*
 * Answers the pages' questions about the model catalogue and runs or cancels downloads. The
 * ModelManager supplies the catalogue records, which leave as JSON; the selected model's id comes
 * from the settings instead. A download runs inside its command, so the answer arrives when it has
 * ended, and a failure is reported both as an event and as the answer.
 */
#include "commands/models.h"

#include "base/event_emitter.h"
#include "base/log.h"
#include "settings/settings_access.h"
#include "settings/settings_store.h"

#include <algorithm>

namespace velmar::commands {
namespace {

// An empty catalogue gives false, since any_of finds nothing in an empty range.
bool any_downloaded(const model::ModelManager& manager) {
  const auto models = manager.get_available_models();
  return std::any_of(models.begin(), models.end(), [](const auto& m) { return m.is_downloaded; });
}

}  // namespace

Answer get_available_models(CommandContext&, const Args&, model::ModelManager& manager) {
  // Made an array explicitly: a default-constructed JSON value is null, so an empty catalogue
  // would otherwise answer null instead of [].
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& info : manager.get_available_models()) out.push_back(model::to_json(info));
  return out;
}

Answer get_model_info(CommandContext&, const Args& args, model::ModelManager& manager) {
  auto info = manager.get_model_info(args.string("model_id"));
  if (!info) return ok_null();
  return model::to_json(*info);
}

Answer download_model(CommandContext&, const Args& args, model::ModelManager& manager,
                      std::shared_ptr<base::EventEmitter> events) {
  const auto id = args.string("model_id");
  auto downloaded = manager.download_model_file(id);
  if (downloaded) return ok_null();
  if (events) {
    nlohmann::ordered_json payload;
    payload["model_id"] = id;
    payload["error"] = downloaded.error();
    // Compares the failure's kind rather than its text, so rewording the message does not change
    // the flag.
    payload["offline"] = downloaded.failure().kind == model::DownloadFailure::offline;
    try {
      events->emit("model-download-failed", payload);
    } catch (...) {
      // The answer below still carries the error.
    }
  }
  return base::err(downloaded.error());
}

Answer cancel_download(CommandContext&, const Args& args, model::ModelManager& manager) {
  manager.cancel_download(args.string("model_id"));
  return ok_null();
}

Answer get_current_model(CommandContext&, const Args&, OptionalStore store) {
  // A missing store is an error, which keeps it apart from the empty text that means no model is
  // selected.
  if (!store) return base::err("The settings store is not available");
  return nlohmann::ordered_json(settings::get_settings(*store).selected_model);
}

Answer has_any_models_available(CommandContext&, const Args&, model::ModelManager& manager) {
  return nlohmann::ordered_json(any_downloaded(manager));
}

Answer has_any_models_or_downloads(CommandContext&, const Args&, model::ModelManager& manager) {
  return nlohmann::ordered_json(any_downloaded(manager));
}

}  // namespace velmar::commands
