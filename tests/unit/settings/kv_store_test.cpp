/*
 * Drives a JSON-backed key-value store through real files in a private temporary folder and checks
 * what ends up on disk. Changes gather in memory and reach the file through a delay, an explicit
 * flush or destruction, so most tests set a one-hour delay to decide for themselves when a write
 * happens. Other tests prepare the folder first, because opening the store is what reads the file,
 * sets aside content it cannot use and clears leftovers. The last test kills a writing process to
 * show that the file stays whole.
 */
#include "settings/kv_store.h"
#include "base/json_nesting.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velmar::settings {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::read_file;

// Waits (without asserting on time) until `done` holds; gives up after a generous bound.
template <typename F>
bool eventually(F done) {
  // 2000 sleeps of 5 ms bound the wait at roughly ten seconds. The extra call on return gives the
  // condition one last chance after the final sleep.
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(5ms);
  return done();
}

class KeyValueStoreTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // The "data" folder does not exist yet. Tests that write the file themselves must create it
  // first, since an ofstream makes no folders; the others leave that to the store.
  std::filesystem::path file = dir.path() / "data" / "settings_store.json";
};

TEST_F(KeyValueStoreTest, BurstOfSetsIsWrittenOnceWithTheLastValue) {
  KeyValueStore store({file, std::chrono::hours(1)});
  store.set("settings", json{{"n", 1}});
  store.set("settings", json{{"n", 2}});
  EXPECT_EQ(store.get("settings"), json({{"n", 2}}));
  EXPECT_FALSE(std::filesystem::exists(file));  // the delay has not run out
  ASSERT_TRUE(store.flush());
  // Two sets and one flush count as one save, because the second value replaced the first while
  // both were still pending.
  EXPECT_EQ(store.save_count(), 1u);
  EXPECT_EQ(json::parse(read_file(file)), json({{"settings", {{"n", 2}}}}));
  EXPECT_EQ(testing::mode_of(file), 0600u);
  ASSERT_TRUE(store.flush());
  EXPECT_EQ(store.save_count(), 1u);  // nothing pending, nothing written
}

TEST_F(KeyValueStoreTest, SavesByItselfAfterTheDelay) {
  KeyValueStore store({file, 10ms});
  store.set("a", true);
  ASSERT_TRUE(eventually([&] { return store.save_count() == 1; }));
  EXPECT_EQ(json::parse(read_file(file)), json({{"a", true}}));
}

TEST_F(KeyValueStoreTest, PendingChangesReachTheFileAtDestructionAndAreReadBack) {
  {
    KeyValueStore store({file, std::chrono::hours(1)});
    store.set("velmar_settings_v1", true);
  }
  // The first store has to be destroyed before this one opens: with an hour's delay and no flush,
  // its destructor is what writes the value.
  KeyValueStore reopened({file, std::chrono::hours(1)});
  EXPECT_EQ(reopened.get("velmar_settings_v1"), json(true));
  EXPECT_FALSE(reopened.get("missing"));
}

TEST_F(KeyValueStoreTest, AFileThatIsNoObjectGivesAnEmptyStoreAndIsKept) {
  std::filesystem::create_directories(file.parent_path());
  // One text is cut off in the middle of a value, the other is valid JSON of the wrong kind. Both
  // must end the same way.
  for (const std::string& content : {std::string("{\"settings\": tru"), std::string("[1,2]")}) {
    testing::write_file(file, content);
    testing::LogCapture log;
    KeyValueStore store({file, std::chrono::hours(1)});
    EXPECT_FALSE(store.get("settings"));
    EXPECT_NE(log.text().find("is not a JSON object"), std::string::npos);
    bool kept = false;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
      // In the second pass the folder may still hold the copy from the first, so the name alone
      // proves nothing and the content is compared too.
      if (entry.path().filename().string().starts_with("settings_store.unreadable-") &&
          read_file(entry.path()) == content) {
        kept = true;
        EXPECT_EQ(testing::mode_of(entry.path()), 0600u);
      }
    }
    EXPECT_TRUE(kept) << content;
  }
}

TEST_F(KeyValueStoreTest, AFileNestedPastTheBoundGivesAnEmptyStoreAndIsKept) {
  std::filesystem::create_directories(file.parent_path());
  struct Case {
    std::size_t nesting;  // levels of the whole file, the outer object included
    bool readable;
  };
  for (const auto& c :
       {Case{base::kMaxJsonNesting, true}, Case{base::kMaxJsonNesting + 1, false}, Case{50000, false}}) {
    // Copies from the previous case are removed, so that the list gathered below belongs to this
    // case alone.
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
      if (entry.path() != file) std::filesystem::remove(entry.path());
    }
    // The outer object is one level, so the arrays supply the rest: a nesting of 50000 means 49999
    // arrays inside the object.
    const std::string content = R"({"other": 1, "deep": )" + testing::nested_arrays(c.nesting - 1) + "}";
    testing::write_file(file, content);
    testing::LogCapture log;
    {
      KeyValueStore store({file, std::chrono::hours(1)});
      EXPECT_EQ(store.get("other").has_value(), c.readable) << c.nesting;
      EXPECT_EQ(store.get("deep").has_value(), c.readable) << c.nesting;
      store.set("after", true);  // the next save must not trip over the old content either
      ASSERT_TRUE(store.flush());
    }
    // A readable file keeps "deep" next to the new "after" entry. After an unreadable one, the
    // save starts from an empty store and "deep" is gone from the main file.
    EXPECT_EQ(json::parse(read_file(file)).contains("deep"), c.readable);
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
      if (entry.path().filename().string().starts_with("settings_store.unreadable-"))
        kept.push_back(read_file(entry.path()));
    }
    if (c.readable) {
      EXPECT_TRUE(kept.empty()) << c.nesting;
    } else {
      EXPECT_EQ(kept, std::vector<std::string>{content}) << c.nesting;
      EXPECT_NE(log.text().find("nests deeper than 128 levels"), std::string::npos);
    }
  }
}

TEST_F(KeyValueStoreTest, OpeningRemovesTheTempFilesOfAKilledSave) {
  std::filesystem::create_directories(file.parent_path());
  testing::write_file(file, R"({"a": 1})");
  const auto folder = file.parent_path();
  // Both names end in six letters or digits after "tmp-", the shape of a temp file the store
  // removes.
  for (const char* leftover : {"settings_store.json.tmp-Ab3xZ9", "settings_store.json.tmp-000000"})
    testing::write_file(folder / leftover, R"({"a": 2, "half)");
  // Not the store's temp files: names that only look alike, another store's, and a folder.
  const char* others[] = {"settings_store.json.tmp-notes.txt", "settings_store.json.tmp-", "history.json.tmp-Ab3xZ9"};
  for (const char* other : others) testing::write_file(folder / other, "keep");
  // The suffix "dir000" has the right length and characters, so being a folder is all that
  // protects this entry.
  std::filesystem::create_directory(folder / "settings_store.json.tmp-dir000");

  KeyValueStore store({file, std::chrono::hours(1)});
  EXPECT_EQ(store.get("a"), json(1));
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"settings_store.json", "settings_store.json.tmp-notes.txt",
                                         "settings_store.json.tmp-", "history.json.tmp-Ab3xZ9",
                                         "settings_store.json.tmp-dir000"}));
}

TEST_F(KeyValueStoreTest, AKillBetweenWritesNeverLeavesAHalfWrittenFile) {
  const std::string payload(200000, 'x');  // large enough that a write takes a while
  for (int round = 0; round < 5; ++round) {
    // The child stays in its endless loop until the signal ends it, so it cannot fall through into
    // the rest of the test or remove the shared temporary folder.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      KeyValueStore store({file, 0ms});
      for (int i = 0;; ++i) {
        store.set("doc", json{{"payload", payload}, {"n", i}});
        (void)store.flush();
      }
    }
    // The file survives from one round to the next, so this really waits in round 0 only. The
    // sleeps of 0, 3, 6, 9 and 12 ms then move the kill to different points of the child's work.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(file); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * round));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // With false as third argument, parse returns a discarded value instead of throwing, so a torn
    // file fails the next assertion with its round number.
    const json saved = json::parse(read_file(file), nullptr, false);
    ASSERT_TRUE(saved.is_object()) << "round " << round;
    ASSERT_TRUE(saved.contains("doc"));
    EXPECT_EQ(saved["doc"]["payload"], payload);
    EXPECT_TRUE(saved["doc"]["n"].is_number());
  }
}

}  // namespace
}  // namespace velmar::settings
