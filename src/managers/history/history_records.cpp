/*
 * Turns history records into JSON and database rows into entries. `ordered_json` keeps keys in the
 * order they are first assigned, so the order of the assignments is the order of the output. A
 * page and the "added" and "updated" notices nest the entry's own form, so a key added to it shows
 * up in them too. In the other direction, `history_row_to_entry` passes each column through `take`
 * and gives up at the first that cannot be read.
 */
#include "managers/history/history_records.h"

#include "base/json_text.h"

namespace velmar::history {

using nlohmann::ordered_json;

ordered_json to_json(const HistoryEntry& e) {
  ordered_json j;
  j["id"] = e.id;
  j["file_name"] = e.file_name;
  j["timestamp"] = e.timestamp;
  j["saved"] = e.saved;
  j["title"] = e.title;
  j["transcription_text"] = e.transcription_text;
  // The key is assigned with or without a value, so a reader finds it in every entry.
  j["post_processed_text"] = base::json_or_null(e.post_processed_text);
  j["post_process_prompt"] = base::json_or_null(e.post_process_prompt);
  j["post_process_requested"] = e.post_process_requested;
  return j;
}

ordered_json to_json(const PaginatedHistory& page) {
  ordered_json j;
  // Assigned before the loop so that a page without entries gives [] and not null.
  j["entries"] = ordered_json::array();
  for (const auto& e : page.entries) j["entries"].push_back(to_json(e));
  j["has_more"] = page.has_more;
  return j;
}

ordered_json to_json(const HistoryUpdatePayload& payload) {
  // `std::visit` picks the overload for the alternative held, and an alternative added to the
  // variant without an overload here does not compile. `HistoryDeleted{7}` becomes
  // {"action":"deleted","id":7}.
  struct Writer {
    ordered_json operator()(const HistoryAdded& p) const { return tagged("added", "entry", to_json(p.entry)); }
    ordered_json operator()(const HistoryUpdated& p) const { return tagged("updated", "entry", to_json(p.entry)); }
    ordered_json operator()(const HistoryDeleted& p) const { return tagged("deleted", "id", p.id); }
    // Carries the id alone: the new saved value is not in the notice, so a receiver that needs it
    // has to get it elsewhere.
    ordered_json operator()(const HistoryToggled& p) const { return tagged("toggled", "id", p.id); }
    static ordered_json tagged(const char* action, const char* key, ordered_json value) {
      ordered_json j;
      j["action"] = action;
      j[key] = std::move(value);
      return j;
    }
  };
  return std::visit(Writer{}, payload);
}

ordered_json to_json(const HistoryDayStat& day) {
  ordered_json j;
  j["date"] = day.date;
  j["words"] = day.words;
  j["dictations"] = day.dictations;
  return j;
}

ordered_json to_json(const HistoryStatsSnapshot& s) {
  ordered_json j;
  j["words_today"] = s.words_today;
  j["total_words"] = s.total_words;
  j["total_dictations"] = s.total_dictations;
  j["dictation_speed_wpm"] = s.dictation_speed_wpm;
  // As with a page's entries, no days gives [] and not null.
  j["daily"] = ordered_json::array();
  for (const auto& d : s.daily) j["daily"].push_back(to_json(d));
  return j;
}

namespace {
// Moves a read column into `out`, or its error text into `error`, and answers which of the two
// happened, so that reads can be chained with &&. On failure `out` keeps its earlier value.
template <typename T>
bool take(base::Result<T>&& result, T& out, std::string& error) {
  if (!result) {
    error = result.error();
    return false;
  }
  out = std::move(result).value();
  return true;
}
}  // namespace

base::Result<HistoryEntry> history_row_to_entry(sql::Statement& row) {
  HistoryEntry e;
  std::string error;
  // Column order; && stops at the first failure, so no partial entry escapes.
  const bool ok = take(row.int64("id"), e.id, error) && take(row.text("file_name"), e.file_name, error) &&
                  take(row.int64("timestamp"), e.timestamp, error) && take(row.flag("saved"), e.saved, error) &&
                  take(row.text("title"), e.title, error) &&
                  take(row.text("transcription_text"), e.transcription_text, error) &&
                  take(row.optional_text("post_processed_text"), e.post_processed_text, error) &&
                  take(row.optional_text("post_process_prompt"), e.post_process_prompt, error) &&
                  take(row.flag("post_process_requested"), e.post_process_requested, error);
  if (!ok) return base::err(std::move(error));
  return e;
}

}  // namespace velmar::history
