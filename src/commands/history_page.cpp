/*
 * Decodes the page's arguments and passes them to the command bodies of the enclosing namespace,
 * which have the same names; hence the explicit `commands::` in the calls. Most answers go back as
 * they come. The two setting commands also hand over a callback that writes the setting, and they
 * keep its status beside the body's answer.
 */
#include "commands/history_page.h"

#include "commands/history.h"
#include "settings/settings_access.h"
#include "settings/settings_store.h"

namespace velmar::commands::page {
namespace {

// A missing store becomes an error status, so the callers treat it just like a failed write.
base::Status store_setting(const OptionalStore& store, const std::function<void(settings::AppSettings&)>& change) {
  if (!store) return base::err("The settings store is not available");
  return settings::update_settings(*store, change);
}

}  // namespace

Answer get_history_stats(CommandContext&, const Args& args, const HistoryManager& manager) {
  // An absent argument stays nullopt, which leaves the choice of the default period to the command
  // body.
  auto days = args.optional<std::uint64_t>("days");
  return commands::get_history_stats(
      manager, days ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*days)) : std::nullopt);
}

Answer get_history_entries(CommandContext&, const Args& args, const HistoryManager& manager) {
  return commands::get_history_entries(manager, args.optional<std::int64_t>("cursor"),
                                       args.optional<std::uint64_t>("limit"));
}

Answer toggle_history_entry_saved(CommandContext&, const Args& args, const HistoryManager& manager) {
  return commands::toggle_history_entry_saved(manager, args.int64("id"));
}

Answer get_audio_file_path(CommandContext&, const Args& args, const HistoryManager& manager) {
  return commands::get_audio_file_path(manager, args.string("file_name"));
}

Answer delete_history_entry(CommandContext&, const Args& args, const HistoryManager& manager) {
  return commands::delete_history_entry(manager, args.int64("id"));
}

Answer update_history_limit(CommandContext&, const Args& args, const HistoryManager& manager, OptionalStore store) {
  // Starts as success and is captured by reference, because the callback returns nothing and has
  // no other way to report. The body calls it before returning, so the reference is still valid.
  base::Status stored = base::ok_status();
  auto answer = commands::update_history_limit(
      manager, [&](std::uint64_t limit) { stored = store_setting(store, [&](auto& s) { s.history_limit = limit; }); },
      args.uint64("limit"));
  // A failed write takes precedence over the clean-up's answer, which may be null and would look
  // like success.
  if (!stored) return base::err(stored.error());
  return answer;
}

Answer update_recording_retention_period(CommandContext&, const Args& args, const HistoryManager& manager,
                                         OptionalStore store) {
  // For an unknown period the callback never runs, so this stays successful and the body's own
  // error text reaches the page.
  base::Status stored = base::ok_status();
  auto answer = commands::update_recording_retention_period(
      manager,
      [&](history::RecordingRetentionPeriod period) {
        stored = store_setting(store, [&](auto& s) { s.recording_retention_period = period; });
      },
      args.string("period"));
  if (!stored) return base::err(stored.error());
  return answer;
}

}  // namespace velmar::commands::page
