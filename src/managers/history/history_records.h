#pragma once
// The records the history hands to the rest of the program, and their JSON forms as the pages receive
// them (snake_case keys in declared order).
#include "managers/history/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmar::history {

struct HistoryEntry {
  std::int64_t id = 0;
  std::string file_name;
  std::int64_t timestamp = 0;
  bool saved = false;
  std::string title;
  std::string transcription_text;
  std::optional<std::string> post_processed_text;
  std::optional<std::string> post_process_prompt;
  bool post_process_requested = false;

  bool operator==(const HistoryEntry&) const = default;
};

struct PaginatedHistory {
  std::vector<HistoryEntry> entries;
  bool has_more = false;
};

// The change notice sent as "history-update-payload".
struct HistoryAdded {
  HistoryEntry entry;
};
struct HistoryUpdated {
  HistoryEntry entry;
};
struct HistoryDeleted {
  std::int64_t id;
};
struct HistoryToggled {
  std::int64_t id;
};
using HistoryUpdatePayload = std::variant<HistoryAdded, HistoryUpdated, HistoryDeleted, HistoryToggled>;

inline constexpr const char* kHistoryUpdateEvent = "history-update-payload";

struct HistoryDayStat {
  std::string date;  // local date, "%Y-%m-%d"
  std::int64_t words = 0;
  std::int64_t dictations = 0;
};

struct HistoryStatsSnapshot {
  std::int64_t words_today = 0;
  std::int64_t total_words = 0;
  std::int64_t total_dictations = 0;
  std::int64_t dictation_speed_wpm = 0;
  std::vector<HistoryDayStat> daily;  // oldest first
};

nlohmann::ordered_json to_json(const HistoryEntry& entry);
nlohmann::ordered_json to_json(const PaginatedHistory& page);
// {"action": tag, then "entry" or "id"}.
nlohmann::ordered_json to_json(const HistoryUpdatePayload& payload);
nlohmann::ordered_json to_json(const HistoryDayStat& day);
nlohmann::ordered_json to_json(const HistoryStatsSnapshot& stats);

// The select list every whole-entry query uses.
inline constexpr const char* kEntryColumns =
    "SELECT id, file_name, timestamp, saved, title, transcription_text, post_processed_text, "
    "post_process_prompt, post_process_requested ";

// Builds an entry from the current row, reading the nine columns by name; the first bad column fails.
base::Result<HistoryEntry> history_row_to_entry(sql::Statement& row);

}  // namespace velmar::history
