// Several writers on one history: the user's actions racing retention, and a second run holding the
// database while this one starts.
#include "history_fixture.h"

#include <functional>
#include <string_view>
#include <thread>

namespace velmar::history::test {
namespace {

// Calls `action` once, when any connection opened while it lives first starts a transaction or a DELETE,
// before that statement takes a lock. A retention run that chose its rows before taking its write lock
// meets it between choosing and removing them.
class BeforeFirstDelete {
 public:
  explicit BeforeFirstDelete(std::function<void()> action) {
    action_ = std::move(action);
    fired_ = false;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install));
  }
  ~BeforeFirstDelete() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install)); }
  bool fired() const { return fired_; }

 private:
  static int install(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &on_statement, nullptr);
    return SQLITE_OK;
  }
  static int on_statement(unsigned, void*, void*, void* sql) {
    const std::string_view text(static_cast<const char*>(sql));
    if (!fired_ && (text.starts_with("BEGIN") || text.starts_with("DELETE"))) {
      fired_ = true;
      action_();
    }
    return 0;
  }
  static inline std::function<void()> action_;
  static inline bool fired_ = false;
};

// Entries the user marks as saved after retention chose them, but before it removed them, stay with their
// recordings; the rest go.
TEST_F(HistoryTest, SavingWhileRetentionRunsKeepsTheSavedEntries) {
  constexpr int kEntries = 40;
  manager = make();
  // Unsaved entries ids 1..kEntries, all old enough for retention to remove.
  exec_sql(db(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                     std::to_string(kEntries) +
                     ") INSERT INTO transcription_history (file_name, timestamp, title, transcription_text) "
                     "SELECT 'r' || i || '.wav', 1000 + i, 't', 'x' FROM n");
  const auto recording = [&](int id) { return recordings() / ("r" + std::to_string(id) + ".wav"); };
  for (int id = 1; id <= kEntries; ++id) write_wav(recording(id), 1, 16000, 1);
  settings = {5, RecordingRetentionPeriod::Days3};

  // The user marks every other entry, and one twice (saved, then unsaved again).
  const auto marked = [](int id) { return id % 2 == 0; };
  BeforeFirstDelete user([&] {
    for (int id = 1; id <= kEntries; ++id) {
      const int toggles = marked(id) ? 1 : id == 7 ? 2 : 0;
      for (int t = 0; t < toggles; ++t) {
        ASSERT_TRUE(manager->toggle_saved_status(id).ok()) << id;
      }
    }
  });
  ASSERT_TRUE(manager->cleanup_old_entries().ok());
  ASSERT_TRUE(user.fired());

  for (int id = 1; id <= kEntries; ++id) {
    const auto entry = manager->get_entry_by_id(id);
    ASSERT_TRUE(entry.ok()) << entry.error();
    EXPECT_EQ(entry.value().has_value(), marked(id)) << "entry " << id;
    EXPECT_EQ(std::filesystem::exists(recording(id)), marked(id)) << "recording of entry " << id;
    if (entry.value()) {
      EXPECT_TRUE(entry.value()->saved) << id;
    }
  }
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM transcription_history"), kEntries / 2);
}

// Another writer changes the history after retention chose its rows and before it deleted them: the row
// it made newer, and the entry that became the newest unsaved one when the user deleted a newer entry, stay.
TEST_F(HistoryTest, RetentionNeverDeletesARowChangedAfterItWasChosen) {
  const struct {
    const char* name;
    HistorySettings settings;
    std::function<void()> change;
  } cases[] = {
      {"row given a new time",
       {5, RecordingRetentionPeriod::Days3},
       [this] {
         exec_sql(db(), "UPDATE transcription_history SET timestamp = " + std::to_string(now.load()) + " WHERE id = 1");
       }},
      {"newer entry deleted",
       {1, RecordingRetentionPeriod::PreserveLimit},
       [this] { ASSERT_TRUE(manager->delete_history_entry(2).ok()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    manager = make();
    exec_sql(db(),
             "INSERT INTO transcription_history (id, file_name, timestamp, title, transcription_text) VALUES "
             "(1, 'old.wav', 1000, 't', 'x'), (2, 'new.wav', 2000, 't', 'y')");
    write_wav(recordings() / "old.wav", 1, 16000, 1);
    settings = c.settings;
    BeforeFirstDelete other_writer(c.change);
    ASSERT_TRUE(manager->cleanup_old_entries().ok());
    ASSERT_TRUE(other_writer.fired());
    EXPECT_TRUE(manager->get_entry_by_id(1).value().has_value());
    EXPECT_TRUE(std::filesystem::exists(recordings() / "old.wav"));
  }
}

// Holds a write lock on "history.db" from another connection for a moment.
class LockHolder {
 public:
  LockHolder(const std::filesystem::path& db_path, const char* begin) {
    EXPECT_EQ(sqlite3_open(db_path.c_str(), &db_), SQLITE_OK);
    // Its commit waits for readers to finish, as a real run's would.
    sqlite3_busy_timeout(db_, 5000);
    EXPECT_EQ(sqlite3_exec(db_, begin, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    // A write inside the transaction, so the lock is real even for a deferred BEGIN.
    EXPECT_EQ(sqlite3_exec(db_, "CREATE TABLE IF NOT EXISTS other_run (x)", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  void release_later(std::chrono::milliseconds after) {
    thread_ = std::thread([this, after] {
      std::this_thread::sleep_for(after);
      sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    });
  }
  ~LockHolder() {
    if (thread_.joinable()) thread_.join();
    sqlite3_close(db_);
  }

 private:
  sqlite3* db_ = nullptr;
  std::thread thread_;
};

TEST_F(HistoryTest, StartWaitsForAnotherRunHoldingTheDatabase) {
  const struct {
    const char* name;
    bool existing;  // the database was made by an earlier start
    const char* begin;
  } cases[] = {
      {"new file, exclusive lock", false, "BEGIN EXCLUSIVE"},
      {"existing file, exclusive lock", true, "BEGIN EXCLUSIVE"},
      {"existing file, reserved lock", true, "BEGIN IMMEDIATE"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    if (c.existing) {
      make();
      // Forget the statistics so the start has rows to fill in again.
      exec_sql(db(),
               "INSERT INTO transcription_history (file_name, timestamp, title, transcription_text) "
               "VALUES ('a.wav', 1, 't', 'x'); DELETE FROM dictation_stats;");
    }
    LockHolder other(db(), c.begin);
    other.release_later(std::chrono::milliseconds(300));
    auto second = HistoryManager::create(options());
    ASSERT_TRUE(second.ok()) << c.name << ": " << second.error();
    EXPECT_EQ(query_int(db(), "PRAGMA user_version"), HistoryManager::kSchemaVersion) << c.name;
    if (c.existing) {
      EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM dictation_stats"), 1) << c.name;
    }
  }
}

template <typename T>
Status status_of(const Result<T>& result) {
  return result ? base::ok_status() : base::err(result.error());
}

// The user's actions, too, wait for another run's write instead of failing at once.
TEST_F(HistoryTest, UserActionsWaitForAnotherWriter) {
  manager = make();
  for (int i = 0; i < 3; ++i) save_with_file("r" + std::to_string(i) + ".wav");
  settings = {1, RecordingRetentionPeriod::PreserveLimit};
  const struct {
    const char* name;
    std::function<Status()> action;
  } cases[] = {
      {"toggle", [&] { return manager->toggle_saved_status(1); }},
      {"delete", [&] { return manager->delete_history_entry(2); }},
      {"update", [&] { return status_of(manager->update_transcription(1, "new", std::nullopt, std::nullopt)); }},
      {"save",
       [&] {
         return status_of(manager->save_transcription(NewHistoryEntry{"n.wav", "x"}));
       }},
      {"retention", [&] { return manager->cleanup_old_entries(); }},
  };
  for (const auto& c : cases) {
    LockHolder other(db(), "BEGIN IMMEDIATE");
    other.release_later(std::chrono::milliseconds(300));
    const auto done = c.action();
    EXPECT_TRUE(done.ok()) << c.name << ": " << done.error();
  }
  EXPECT_TRUE(manager->get_entry_by_id(1).value()->saved);
  EXPECT_FALSE(manager->get_entry_by_id(2).value().has_value());
}

}  // namespace
}  // namespace velmar::history::test
