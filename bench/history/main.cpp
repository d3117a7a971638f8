// Measures the history at size: saves per second through the manager, bulk inserts per second, the time
// of one page and of the 90-day statistics. Usage: bench-history [entries] [managed-saves]
#include "managers/history/history_manager.h"
#include "base/log.h"
#include "base/log_line.h"

#include <CLI/CLI.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace velmar::history;
using Clock = std::chrono::steady_clock;

namespace {

// Stands in for the event sink the manager is given, discarding whatever it emits, so that
// delivering events adds nothing to the timed saves.
struct NullEmitter : base::EventEmitter {
  void emit(const std::string&, const nlohmann::ordered_json&) override {}
  void emit_to(const std::string&, const std::string&, const nlohmann::ordered_json&) override {}
};

// Reads the steady clock, so a change of the system time during a run can't distort a figure.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Median of `runs` timings of `fn`, in milliseconds.
template <typename Fn>
double median_ms(int runs, Fn fn) {
  // Needs at least one run, since an empty vector has no middle element. The callers pass odd
  // counts, which makes index size / 2 the true middle: of 21 sorted timings it takes index 10,
  // with ten on either side. A slow first call, with nothing cached yet, therefore doesn't move
  // the result.
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    fn();
    times.push_back(ms_since(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The rest of the entries in one transaction, with the same statements a save runs.
void bulk_insert(const std::filesystem::path& db_path, int first, int count, std::int64_t now) {
  // Opens a second connection to the database while the manager still exists. The tables must
  // already be there, because nothing here creates them. A count of 0 runs no insert and commits
  // an empty transaction.
  sqlite3* db = nullptr;
  sqlite3_open(db_path.c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* entry = nullptr;
  sqlite3_stmt* stats = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, "
                     "post_processed_text, post_process_prompt, post_process_requested) "
                     "VALUES (?1, ?2, 0, 'March  1, 2025 -  9:05AM', ?3, NULL, NULL, 0)",
                     -1, &entry, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO dictation_stats (history_id, timestamp, word_count, duration_millis) "
                     "VALUES (?1, ?2, ?3, ?4)",
                     -1, &stats, nullptr);
  const std::string text = "a typical dictation of about a dozen words for the benchmark run";
  for (int i = first; i < first + count; ++i) {
    // With first 1000 and count 99,000, the first row lies 99,000 minutes (68.75 days) before
    // `now` and the last one 60 s before it, so at the default size the 90-day statistics cover
    // all of these rows.
    const std::int64_t ts = now - (first + count - i) * 60;  // one a minute, ending now
    const std::string name = "velmar-" + std::to_string(i) + ".wav";
    // The name dies at the end of each pass, so SQLite is told to copy it; `text` outlives both
    // statements and can be bound without a copy.
    sqlite3_bind_text(entry, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(entry, 2, ts);
    sqlite3_bind_text(entry, 3, text.c_str(), -1, SQLITE_STATIC);
    sqlite3_step(entry);
    // A statement has to be reset before it can be bound and stepped again for the next row.
    sqlite3_reset(entry);
    // Links the statistics row to the entry just inserted. The id must be read before `stats` is
    // stepped, because that insert changes the connection's last row id.
    sqlite3_bind_int64(stats, 1, sqlite3_last_insert_rowid(db));
    sqlite3_bind_int64(stats, 2, ts);
    sqlite3_bind_int64(stats, 3, 12);
    sqlite3_bind_int64(stats, 4, 4000);
    sqlite3_step(stats);
    sqlite3_reset(stats);
  }
  // Both statements are finalized before the close, since sqlite3_close refuses to close a
  // connection that still has prepared statements.
  sqlite3_finalize(entry);
  sqlite3_finalize(stats);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Measures the history at size: saves per second, bulk inserts per second, the time of one page "
      "and of the statistics"};
  int entries = 100'000;
  int managed = 1'000;
  app.add_option("entries", entries, "Entries in the history")->check(CLI::PositiveNumber)->capture_default_str();
  app.add_option("managed-saves", managed, "How many of them are saved through the manager, one by one")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);
  // Keeps `entries - managed` from going negative: with 500 entries and 1,000 managed saves, 500
  // go through the manager and the bulk insert gets 0.
  managed = std::min(entries, managed);
  base::log::log_to_stderr(spdlog::level::info);
  // Raises this one logger to warnings, so that its info lines are not written to stderr while the
  // saves are timed.
  base::log::get("velmar_lib::managers::history")->set_level(spdlog::level::warn);

  // mkdtemp replaces the X's in place, so the template has to be a writable array and not a string
  // literal.
  char tmpl[] = "/tmp/velmar-bench-history-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::filesystem::path dir = tmpl;
  const std::int64_t now = system_unix_seconds();

  HistoryManagerOptions options;
  options.data_dir = dir;
  options.settings = [] { return HistorySettings{5, RecordingRetentionPeriod::Never}; };
  // The manager's clock stands still at the same `now` the bulk rows are dated from, so the age of
  // a row doesn't depend on how long the benchmark takes.
  options.clock = [now] { return now; };
  options.events = std::make_shared<NullEmitter>();
  auto created = HistoryManager::create(options);
  if (!created) {
    std::fprintf(stderr, "create failed: %s\n", created.error().c_str());
    return 1;
  }
  // Only a reference: `created` keeps holding the manager and has to outlive each use below.
  auto& manager = *created.value();

  // Each save is its own connection and committed transaction, as in the program.
  auto start = Clock::now();
  for (int i = 0; i < managed; ++i) {
    auto r = manager.save_transcription(
        NewHistoryEntry{"velmar-" + std::to_string(i) + ".wav", "a few words", false, {}, {}, 2000});
    if (!r) {
      std::fprintf(stderr, "save failed: %s\n", r.error().c_str());
      return 1;
    }
  }
  const double save_ms = ms_since(start);

  start = Clock::now();
  // Numbering goes on where the managed saves stopped, so file names stay distinct: velmar-0 to
  // velmar-999 come from the loop and velmar-1000 to velmar-99999 from here at the default sizes.
  bulk_insert(manager.db_path(), managed, entries - managed, now);
  const double bulk_ms = ms_since(start);

  // The reads come after both kinds of insert, so they run against the full number of entries.
  // Their results are dropped, as only the time counts.
  const auto first_page = median_ms(21, [&] { (void)manager.get_history_entries(std::nullopt, 25); });
  // Starts from a cursor at half the entry count, 50,000 by default, to show whether a page
  // further into the history costs more than the first.
  const auto deep_page = median_ms(21, [&] { (void)manager.get_history_entries(entries / 2, 25); });
  const auto stats90 = median_ms(11, [&] { (void)manager.get_stats(90); });
  const auto stats14 = median_ms(11, [&] { (void)manager.get_stats(14); });

  std::printf("entries                      %d\n", entries);
  std::printf("saves through the manager    %d in %.0f ms: %.0f saves/s\n", managed, save_ms,
              managed / (save_ms / 1000.0));
  std::printf("bulk inserts (1 transaction) %d in %.0f ms: %.0f inserts/s\n", entries - managed, bulk_ms,
              (entries - managed) / (bulk_ms / 1000.0));
  std::printf("first page of 25             %.3f ms (median)\n", first_page);
  std::printf("page of 25 at cursor %-7d %.3f ms (median)\n", entries / 2, deep_page);
  std::printf("statistics, 90 days          %.3f ms (median)\n", stats90);
  std::printf("statistics, 14 days          %.3f ms (median)\n", stats14);
  std::printf("goal: page and statistics each under 5 ms\n");
  // Only the variable's presence counts: even an empty BENCH_KEEP keeps the folder with its
  // database.
  if (std::getenv("BENCH_KEEP"))
    std::printf("kept %s\n", dir.c_str());
  else
    std::filesystem::remove_all(dir);
  return 0;
}
