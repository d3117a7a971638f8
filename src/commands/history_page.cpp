#include "commands/history_page.h"

#include "commands/history.h"
#include "settings/settings_access.h"
#include "settings/settings_store.h"

namespace velmar::commands::page {
namespace {

// The dispatcher has checked that the manager is registered before the body runs.
const history::HistoryManager& manager(CommandContext& ctx) { return *ctx.state.try_get<history::HistoryManager>(); }

base::Status store_setting(CommandContext& ctx, const std::function<void(settings::AppSettings&)>& change) {
  auto store = ctx.state.try_get<settings::SettingsStore>();
  if (!store) return base::err("The settings store is not available");
  return settings::update_settings(*store, change);
}

}  // namespace

Answer get_history_stats(CommandContext& ctx, const Args& args) {
  auto days = args.optional<std::uint64_t>("days");
  return commands::get_history_stats(
      manager(ctx), days ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*days)) : std::nullopt);
}

Answer get_history_entries(CommandContext& ctx, const Args& args) {
  return commands::get_history_entries(manager(ctx), args.optional<std::int64_t>("cursor"),
                                       args.optional<std::uint64_t>("limit"));
}

Answer toggle_history_entry_saved(CommandContext& ctx, const Args& args) {
  return commands::toggle_history_entry_saved(manager(ctx), args.int64("id"));
}

Answer get_audio_file_path(CommandContext& ctx, const Args& args) {
  return commands::get_audio_file_path(manager(ctx), args.string("file_name"));
}

Answer delete_history_entry(CommandContext& ctx, const Args& args) {
  return commands::delete_history_entry(manager(ctx), args.int64("id"));
}

Answer update_history_limit(CommandContext& ctx, const Args& args) {
  base::Status stored = base::ok_status();
  auto answer = commands::update_history_limit(
      manager(ctx),
      [&](std::uint64_t limit) { stored = store_setting(ctx, [&](auto& s) { s.history_limit = limit; }); },
      args.uint64("limit"));
  if (!stored) return base::err(stored.error());
  return answer;
}

Answer update_recording_retention_period(CommandContext& ctx, const Args& args) {
  base::Status stored = base::ok_status();
  auto answer = commands::update_recording_retention_period(
      manager(ctx),
      [&](history::RecordingRetentionPeriod period) {
        stored = store_setting(ctx, [&](auto& s) { s.recording_retention_period = period; });
      },
      args.string("period"));
  if (!stored) return base::err(stored.error());
  return answer;
}

}  // namespace velmar::commands::page
