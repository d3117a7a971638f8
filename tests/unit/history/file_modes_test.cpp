// The dictated text and the recordings are the user's alone: the database and its side files are 0600,
// the recordings folder 0700, whatever the umask and whatever an earlier build left.
#include "history_fixture.h"

#include <sys/stat.h>

#include <memory>

namespace velmar::history::test {
namespace {

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

class FileModesTest : public HistoryTest {
 protected:
  // The mode-relaxing umask shows the modes are set on purpose, not inherited.
  ScopedUmask umask_{0};
};

TEST_F(FileModesTest, NewDatabaseAndRecordingsArePrivate) {
  manager = make();
  ASSERT_TRUE(manager);
  EXPECT_EQ(mode_of(db()), 0600u);
  EXPECT_EQ(mode_of(recordings()), 0700u);

  // Side files SQLite makes later take the database's mode.
  exec_sql(db(), "PRAGMA journal_mode = WAL");
  // A second connection that has read keeps -wal and -shm in place after the save's connection closes.
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(db().c_str(), &reader), SQLITE_OK);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> closer(reader, &sqlite3_close);
  ASSERT_EQ(sqlite3_exec(reader, "SELECT COUNT(*) FROM transcription_history", nullptr, nullptr, nullptr), SQLITE_OK);
  save("a.wav", "words");
  for (const char* suffix : {"-wal", "-shm"}) {
    const auto side = db().string() + suffix;
    ASSERT_TRUE(std::filesystem::exists(side)) << side;
    EXPECT_EQ(mode_of(side), 0600u) << side;
  }
}

TEST_F(FileModesTest, ExistingFilesAreTightenedAtStart) {
  manager = make();
  manager.reset();
  std::filesystem::permissions(db(), std::filesystem::perms(0666));
  std::filesystem::permissions(recordings(), std::filesystem::perms(0777));
  std::vector<std::filesystem::path> sides;
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    sides.emplace_back(db().string() + suffix);
    std::ofstream{sides.back()};  // empty, so SQLite has nothing to replay from it
    std::filesystem::permissions(sides.back(), std::filesystem::perms(0644));
  }

  manager = make();
  ASSERT_TRUE(manager);
  EXPECT_EQ(mode_of(db()), 0600u);
  EXPECT_EQ(mode_of(recordings()), 0700u);
  for (const auto& side : sides) {
    if (std::filesystem::exists(side)) {
      EXPECT_EQ(mode_of(side), 0600u) << side;
    }
  }
}

}  // namespace
}  // namespace velmar::history::test
