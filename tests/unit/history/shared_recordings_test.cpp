// One recording and the rows that name it: a deletion removes a recording only with the last row that names
// it (an older database may hold two).
#include "history_fixture.h"

#include <functional>
#include <set>

namespace velmar::history::test {
namespace {

namespace fs = std::filesystem;

class SharedRecordingsTest : public HistoryTest {
 protected:
  // A data folder made afresh for each case of a table.
  void start_over() {
    fs::remove_all(dir);
    fs::create_directories(dir);
    emitter->events.clear();
    manager = make();
  }
  std::set<std::int64_t> ids() {
    std::set<std::int64_t> out;
    auto page = manager->get_history_entries(std::nullopt, std::nullopt);
    EXPECT_TRUE(page.ok()) << (page.ok() ? "" : page.error());
    if (page.ok())
      for (const auto& e : page.value().entries) out.insert(e.id);
    return out;
  }
};

// Rows 1 and 2 name "shared.wav", row 3 its own recording. Each step deletes rows one way and leaves the
// shared recording only while a row still names it.
TEST_F(SharedRecordingsTest, ARecordingGoesWithTheLastRowThatNamesIt) {
  struct Step {
    std::function<void()> act;
    std::set<std::int64_t> rows_left;
    bool shared_left;
  };
  auto remove = [this](std::int64_t id) { return [this, id] { ASSERT_TRUE(manager->delete_history_entry(id).ok()); }; };
  auto keep_newest = [this](std::uint64_t limit) {
    return [this, limit] {
      settings = {limit, RecordingRetentionPeriod::PreserveLimit};
      ASSERT_TRUE(manager->cleanup_old_entries().ok());
    };
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"deleted one by one", {{remove(1), {2, 3}, true}, {remove(2), {3}, false}}},
      {"deleted the other way round", {{remove(2), {1, 3}, true}, {remove(1), {3}, false}}},
      {"retention, one by one", {{keep_newest(2), {2, 3}, true}, {keep_newest(1), {3}, false}}},
      {"retention, both in one run", {{keep_newest(1), {3}, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_over();
    settings = {5, RecordingRetentionPeriod::Never};
    write_wav(recordings() / "shared.wav", 1, 16000, 160);
    write_wav(recordings() / "own.wav", 1, 16000, 160);
    exec_sql(db(),
             "INSERT INTO transcription_history (id, file_name, timestamp, title, transcription_text) VALUES "
             "(1, 'shared.wav', 100, 't', ''), (2, 'shared.wav', 200, 't', 'words'), (3, 'own.wav', 300, 't', 'x')");
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      c.steps[i].act();
      EXPECT_EQ(ids(), c.steps[i].rows_left);
      EXPECT_EQ(fs::exists(recordings() / "shared.wav"), c.steps[i].shared_left);
      EXPECT_TRUE(fs::exists(recordings() / "own.wav"));
    }
  }
}

}  // namespace
}  // namespace velmar::history::test
