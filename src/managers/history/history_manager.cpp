/*
 * Sets up the history's folder and database, and provides what the operations build on:
 * connections, change notices and the path of a recording. `create` goes through folder, database
 * file, connection, schema and statistics in that order, and the first failure ends it without a
 * manager. Notices go through `notify_update`, which reports a failure, or `notify_or_log`, which
 * only logs it.
 */
#include "managers/history/history_manager.h"

#include "managers/history/history_log.h"
#include "managers/history/private_files.h"
#include "managers/history/recording_files.h"
#include "managers/history/schema.h"
#include "managers/history/text.h"
#include "managers/history/unlisted_recordings.h"

#include <chrono>

namespace velmar::history {

std::optional<RecordingRetentionPeriod> parse_retention_period(std::string_view text) {
  auto period = settings::variant_from_text<RecordingRetentionPeriod>(text);
  if (!period) return std::nullopt;
  return period.value();
}

std::int64_t system_unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Both paths are built from `options_`, not from the parameter, which has been moved from by then;
// this needs `options_` to stay declared before them in the class. An empty clock or settings
// reader gets its default here, so later calls use both unchecked. `events` may stay null, and
// `notify_update` tests for it.
HistoryManager::HistoryManager(HistoryManagerOptions options)
    : options_(std::move(options)),
      recordings_dir_(options_.data_dir / "recordings"),
      db_path_(options_.data_dir / "history.db") {
  if (!options_.clock) options_.clock = system_unix_seconds;
  if (!options_.settings) options_.settings = [] { return HistorySettings{}; };
}

Result<std::shared_ptr<HistoryManager>> HistoryManager::create(HistoryManagerOptions options) {
  // `std::make_shared` cannot reach the private constructor, hence the plain `new`.
  std::shared_ptr<HistoryManager> manager(new HistoryManager(std::move(options)));
  const auto& recordings = manager->recordings_dir_;
  // Creating the folder also creates a missing data directory above it, which the database file
  // needs in the next steps.
  auto created = make_private_dir(recordings);
  if (!created) return base::err(created.error());
  if (created.value()) history_log().debug("Created recordings directory: \"{}\"", recordings.string());
  history_log().info("Initializing database at \"{}\"", manager->db_path_.string());
  if (auto s = make_private_database(manager->db_path_); !s) return base::err(s.error());
  auto db = manager->open_connection();
  if (!db) return base::err(db.error());
  if (auto s = migrate_schema(db.value()); !s) return base::err(s.error());
  if (auto s = backfill_statistics(db.value(), recordings); !s) return base::err(s.error());
  return manager;
}

Result<std::size_t> HistoryManager::recover_unlisted_recordings() const {
  auto db = open_connection();
  if (!db) return base::err(db.error());
  auto stored = store_unlisted_recordings(db.value(), recordings_dir_, options_.clock());
  // A failure skips the log line and is returned unchanged.
  if (stored && stored.value() > 0)
    history_log().info("Stored {} recordings without a history entry as failed entries", stored.value());
  return stored;
}

Result<sql::Connection> HistoryManager::open_connection() const { return sql::Connection::open(db_path_); }

Status HistoryManager::notify_update(const HistoryUpdatePayload& payload) const {
  if (!options_.events) return base::err("no event emitter");
  // The block covers building the JSON as well as emitting it. A deletion sends its notice after
  // its commit, so an exception escaping here would make a finished change look failed.
  try {
    options_.events->emit(kHistoryUpdateEvent, to_json(payload));
  } catch (const std::exception& e) {
    return base::err(e.what());
  }
  return base::ok_status();
}

void HistoryManager::notify_or_log(const HistoryUpdatePayload& payload) const {
  if (auto s = notify_update(payload); !s) {
    history_log().error("Failed to emit history-updated event: {}", s.error());
  }
}

Result<std::string> HistoryManager::get_audio_file_path(std::string_view file_name) const {
  // Narrower than `is_plain_file_name`: "a:b.wav" passes that check, and so may be deleted by
  // name, but gets no path here.
  const bool plain = is_plain_file_name(file_name) && file_name.find('\\') == std::string_view::npos &&
                     file_name.find(':') == std::string_view::npos;
  if (!plain) return base::err("Invalid file path");
  auto path = (recordings_dir_ / file_name).string();
  // The whole path is tested, so a data directory that is not valid UTF-8 fails here even with a
  // good file name. Whether the file exists is not checked.
  if (!is_valid_utf8(path)) return base::err("Invalid file path");
  return path;
}

}  // namespace velmar::history
