#pragma once
// The dictation history: "history.db" and the "recordings" folder in the data directory, their schema
// migrations, saving and retention, paging, statistics and the "history-update-payload" notices.
//
// The manager is immutable after creation and holds no lock and no open connection: every operation
// opens its own connection, so it may be called from any thread. The injected settings reader, clock and
// emitter must be safe to call from any thread too.
#include "managers/history/history_records.h"
#include "managers/history/sqlite.h"
#include "base/event_emitter.h"
#include "settings/enums.h"
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmar::history {

using base::Result;
using base::Status;

// How long unsaved entries and their recordings are kept: the setting's own enumeration.
using RecordingRetentionPeriod = settings::RecordingRetentionPeriod;

// Exact, case-sensitive match of the setting's stored texts: "never", "preserve_limit", "days3", "weeks2",
// "months3".
std::optional<RecordingRetentionPeriod> parse_retention_period(std::string_view text);

// The two settings the history reads; read afresh at every retention run.
struct HistorySettings {
  std::uint64_t history_limit = 5;
  RecordingRetentionPeriod recording_retention_period = RecordingRetentionPeriod::PreserveLimit;
};

using HistorySettingsReader = std::function<HistorySettings()>;
// The current time as whole Unix seconds.
using UnixClock = std::function<std::int64_t()>;
std::int64_t system_unix_seconds();

struct HistoryManagerOptions {
  std::filesystem::path data_dir;
  HistorySettingsReader settings;
  UnixClock clock = system_unix_seconds;
  std::shared_ptr<base::EventEmitter> events;
};

// What a caller hands to `save_transcription`; the recording is already written to "recordings".
struct NewHistoryEntry {
  std::string file_name;
  std::string transcription_text;
  bool post_process_requested = false;
  std::optional<std::string> post_processed_text;
  std::optional<std::string> post_process_prompt;
  std::optional<std::int64_t> duration_millis;
};

class HistoryManager {
 public:
  // Creates "recordings" when missing, brings "history.db" to the newest schema, and fills in statistics
  // rows and recording durations that older databases lack.
  static Result<std::shared_ptr<HistoryManager>> create(HistoryManagerOptions options);

  // Stores a failed entry for each recording older than a minute that no entry names (unlisted_recordings.h)
  // and answers how many. Only the running program asks, once at its start: in any other process (a tool,
  // a later launch) a recording without a row may be a dictation's still on its way to its row.
  Result<std::size_t> recover_unlisted_recordings() const;

  static constexpr std::int32_t kSchemaVersion = 6;

  const std::filesystem::path& recordings_dir() const { return recordings_dir_; }
  const std::filesystem::path& db_path() const { return db_path_; }

  // A fresh connection to "history.db"; the caller closes it by dropping it.
  Result<sql::Connection> open_connection() const;

  // Stores the entry and its statistics row in one transaction, applies retention (whose failure is only
  // logged) and announces "added". It always adds a row of its own, whatever other rows name the same
  // file. Refuses a file name that is not a plain name, and a name or text that is not valid UTF-8.
  Result<HistoryEntry> save_transcription(const NewHistoryEntry& entry) const;
  // Replaces the texts of an entry; "History entry {id} not found" when no row has that id. Refuses text
  // that is not valid UTF-8.
  Result<HistoryEntry> update_transcription(std::int64_t id, const std::string& transcription_text,
                                            const std::optional<std::string>& post_processed_text,
                                            const std::optional<std::string>& post_process_prompt) const;
  Result<std::optional<HistoryEntry>> get_entry_by_id(std::int64_t id) const;

  // Removes unsaved entries (and their recordings) beyond the configured limit or age.
  Status cleanup_old_entries() const;
  // Deletes those of the rows that are still unsaved, with the recordings no remaining row names; answers
  // the number of recording files removed.
  Result<std::size_t> delete_entries(const std::vector<std::pair<std::int64_t, std::string>>& entries) const;

  // Newest first; entries below `cursor`, at most min(limit, 100) of them. No limit: the whole history.
  Result<PaginatedHistory> get_history_entries(std::optional<std::int64_t> cursor,
                                               std::optional<std::uint64_t> limit) const;
  // Deletes the row, and its recording unless another row names it too.
  Status delete_history_entry(std::int64_t id) const;
  Status toggle_saved_status(std::int64_t id) const;
  // The recordings folder joined with a plain name; "Invalid file path" otherwise.
  Result<std::string> get_audio_file_path(std::string_view file_name) const;

  // Totals, words per minute and `days` local-date buckets (0 means 1, at most 90) ending today.
  Result<HistoryStatsSnapshot> get_stats(std::uint32_t days) const;

  // Sends "history-update-payload" to every window.
  Status notify_update(const HistoryUpdatePayload& payload) const;

 private:
  explicit HistoryManager(HistoryManagerOptions options);
  // Logs a failed notice at error level; the caller's operation stands.
  void notify_or_log(const HistoryUpdatePayload& payload) const;

  HistoryManagerOptions options_;
  std::filesystem::path recordings_dir_;
  std::filesystem::path db_path_;
};

}  // namespace velmar::history
