/*
 * Compares the recordings folder with the file names in transcription_history and inserts rows for
 * the recordings left over. store_unlisted_recordings drives it: inside one transaction it loads
 * the known names into a set, has find_unlisted filter and sort the folder, then writes an entry
 * and its statistics for each find. The count is returned only once the commit has succeeded.
 */
#include "managers/history/unlisted_recordings.h"

#include "base/json_text.h"
#include "managers/history/entry_rows.h"
#include "managers/history/history_log.h"
#include "managers/history/local_time.h"
#include "managers/history/recording_files.h"
#include "managers/history/text.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <unordered_set>
#include <vector>

namespace velmar::history {
namespace {

using base::err;

struct Unlisted {
  std::string file_name;
  std::int64_t modified = 0;  // Unix seconds
};

// Loaded once, so each folder entry costs a set lookup instead of a query. A row that cannot be
// read fails the whole call: with a partial set, recordings that do have a row would be stored a
// second time.
base::Result<std::unordered_set<std::string>> listed_names(sql::Connection& db) {
  auto select = db.prepare("SELECT file_name FROM transcription_history");
  if (!select) return err(select.error());
  std::unordered_set<std::string> names;
  auto walked = sql::for_each_row(select.value(), [&](sql::Statement& row) -> base::Status {
    auto name = row.text("file_name");
    if (!name) return err(name.error());
    names.insert(std::move(name).value());
    return base::ok_status();
  });
  if (!walked) return err(walked.error());
  return names;
}

// Only what the program itself writes there: visible "*.wav" names that a row could hold. The atomic
// writes' temporary files ("….wav.XXXXXX", ".velmar-recording-….partial") never match.
bool is_recording_name(const std::string& name) {
  return name.size() > 4 && name.ends_with(".wav") && name.front() != '.' && is_plain_file_name(name) &&
         is_valid_utf8(name);
}

base::Result<std::vector<Unlisted>> find_unlisted(const std::filesystem::path& recordings_dir,
                                                  const std::unordered_set<std::string>& listed, std::int64_t now) {
  std::vector<Unlisted> found;
  std::error_code ec;
  std::filesystem::directory_iterator it(recordings_dir, ec);
  if (ec) return err("Failed to list \"" + recordings_dir.string() + "\": " + ec.message());
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!is_recording_name(name) || listed.contains(name)) continue;
    // Kept apart from `ec`, so that trouble with one file neither ends the listing nor looks like
    // a listing failure.
    std::error_code file_ec;
    // is_regular_file follows links, so a link to a regular file would pass without the symlink
    // test before it.
    if (it->is_symlink(file_ec) || !it->is_regular_file(file_ec)) continue;
    const auto written = it->last_write_time(file_ec);
    if (file_ec) {
      history_log().warn("Leaving recording {} without a history entry: {}", base::json_quoted(name),
                         file_ec.message());
      continue;
    }
    // The file clock's epoch is up to the implementation; to_sys moves the time to the Unix epoch
    // that `now` uses.
    const auto modified =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(written).time_since_epoch())
            .count();
    // With `now` at 1000, a file modified at 940 is left and one from 939 is taken. A time in the
    // future gives a negative age and is left too.
    if (now - modified <= kUnlistedRecordingMinAgeSeconds) continue;
    found.push_back({std::move(name), modified});
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if finished;
  // only `ec` tells the two apart.
  if (ec) return err("Failed to list \"" + recordings_dir.string() + "\": " + ec.message());
  // Oldest first, so that the new ids follow the recordings' order.
  std::sort(found.begin(), found.end(), [](const Unlisted& a, const Unlisted& b) {
    // The name settles ties within one second, so the order does not depend on how the directory
    // lists its files.
    return a.modified != b.modified ? a.modified < b.modified : a.file_name < b.file_name;
  });
  return found;
}

// The header's length, or -1 (no length found) as the duration fill-in stores it.
std::int64_t duration_of(const std::filesystem::path& path) {
  auto millis = wav_duration_millis(path);
  if (!millis) {
    history_log().warn("Recording \"{}\" has no readable WAV header: {}", path.string(), millis.error());
    return -1;
  }
  // A readable header with a length under one millisecond is stored as -1 as well.
  return millis.value() < 1 ? -1 : millis.value();
}

}  // namespace

base::Result<std::size_t> store_unlisted_recordings(sql::Connection& db, const std::filesystem::path& recordings_dir,
                                                    std::int64_t now) {
  // The rows are read under the write lock, so a row stored meanwhile by another run is seen.
  auto txn = sql::Transaction::begin(db);
  if (!txn) return err(txn.error());
  auto listed = listed_names(db);
  if (!listed) return err(listed.error());
  auto unlisted = find_unlisted(recordings_dir, listed.value(), now);
  if (!unlisted) return err(unlisted.error());
  if (unlisted.value().empty()) return std::size_t{0};
  for (const auto& file : unlisted.value()) {
    HistoryEntry entry;
    entry.file_name = file.file_name;
    entry.timestamp = file.modified;
    entry.title = format_title(file.modified);
    auto id = insert_entry(db, entry);
    if (!id) return err(id.error());
    // The new row's id must be in the entry before it goes to upsert_stats.
    entry.id = id.value();
    if (auto s = upsert_stats(db, entry, duration_of(recordings_dir / file.file_name)); !s) return err(s.error());
    history_log().warn("Recording {} had no history entry; stored as failed entry {}",
                       base::json_quoted(file.file_name), entry.id);
  }
  // An error on one file returns before this point, so the files handled before it are not
  // committed either.
  if (auto s = txn.value().commit(); !s) return err(s.error());
  return unlisted.value().size();
}

}  // namespace velmar::history
