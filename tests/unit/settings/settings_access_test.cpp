/*
 * Exercises the layer that turns the stored JSON record into typed settings and back, using a real
 * store file and a separate key file. Reading is not passive: it can fill in defaults, migrate,
 * repair or replace the record, and those changes go back to the store. Tests therefore look at
 * three places: the returned settings, the store's memory and, after a flush or destruction, the
 * file. API keys are plain in the returned settings but protected in the other two, and much of
 * the code follows what happens when the key file changes between two runs.
 */
#include "settings/settings_access.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

namespace velmar::settings {
namespace {

using nlohmann::json;
using testing::read_file;

class SettingsAccessTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::filesystem::path data_dir = dir.path() / "data";
  std::filesystem::path store_file = data_dir / "settings_store.json";

  // The key file lives outside the data folder, so a test can damage or replace one without
  // touching the other. Another key name stands for another user on the same data. The hour's
  // delay leaves writing to flush and destruction.
  SettingsStore::Options options(const std::string& key_name = "settings.key") const {
    return {data_dir, dir.path() / "config" / key_name, std::chrono::hours(1)};
  }

  // A store file as an earlier run left it.
  void seed(const json& content) {
    std::filesystem::create_directories(data_dir);
    testing::write_file(store_file, content.dump());
  }

  json file_content() { return json::parse(read_file(store_file)); }

  std::vector<std::filesystem::path> unreadable_copies() {
    std::vector<std::filesystem::path> out;
    // directory_iterator throws on a missing folder, and the first call can come before any test
    // data is written.
    if (!std::filesystem::exists(data_dir)) return out;
    for (const auto& e : std::filesystem::directory_iterator(data_dir)) {
      // The longer prefix matches copies of the settings record alone; a copy of the whole store
      // file lacks the second "settings".
      if (e.path().filename().string().starts_with("settings_store.unreadable-settings-")) out.push_back(e.path());
    }
    return out;
  }
};

TEST_F(SettingsAccessTest, FirstStartStoresTheDefaultsAndTheMarker) {
  SettingsStore store(options());
  // This read is what puts the defaults and the marker into the empty store; the flush then writes
  // both.
  EXPECT_EQ(get_settings(store), get_default_settings());
  ASSERT_TRUE(store.flush());
  const json saved = file_content();
  EXPECT_EQ(saved.at("settings"), to_value(get_default_settings()));
  EXPECT_EQ(saved.at("velmar_settings_v1"), json(true));
  EXPECT_EQ(testing::mode_of(store_file), 0600u);
}

TEST_F(SettingsAccessTest, OneTimeMigration) {
  struct Case {
    const char* language;
    std::optional<json> marker;
    const char* expected;
  };
  // What counts is whether the marker exists, not its value: false and null both stop the
  // migration. Without a marker "auto" becomes "ru", and a language that is already "ru" stays.
  for (const auto& c : {Case{"auto", std::nullopt, "ru"}, Case{"auto", json(false), "auto"},
                        Case{"auto", json(nullptr), "auto"}, Case{"ru", std::nullopt, "ru"}}) {
    AppSettings s;
    s.selected_language = c.language;
    json content = {{"settings", to_value(s)}};
    if (c.marker) content["velmar_settings_v1"] = *c.marker;
    seed(content);
    SettingsStore store(options());
    EXPECT_EQ(get_settings(store).selected_language, c.expected) << c.language;
    EXPECT_EQ(store.kv().get("settings")->at("selected_language"), c.expected);
    // A marker that was there keeps its odd value; a missing one is written as true.
    EXPECT_EQ(store.kv().get("velmar_settings_v1"), c.marker.value_or(json(true)));
    // A second read finds nothing to do: the marker is there now.
    ASSERT_TRUE(store.flush());
    // The count is taken after a flush, so a write still pending from the first read is not blamed
    // on the second.
    const auto saves = store.kv().save_count();
    (void)get_settings(store);
    ASSERT_TRUE(store.flush());
    EXPECT_EQ(store.kv().save_count(), saves);
  }
}

TEST_F(SettingsAccessTest, StartUpMergesMissingDefaultBindings) {
  AppSettings s;
  // The record keeps one default binding with the user's changes and one binding that is no
  // default. Two defaults are missing, so the merge must give 2 + 2 = 4.
  s.bindings.clear();
  s.bindings["transcribe"] = {"transcribe", "Transcribe", "mine", "ctrl+space", "alt+x"};
  s.bindings["test"] = {"test", "Test", "", "f9", "f9"};
  seed({{"settings", to_value(s)}, {"velmar_settings_v1", true}});
  SettingsStore store(options());
  EXPECT_EQ(get_settings(store).bindings.size(), 2u);  // plain readers do not merge

  testing::LogCapture log;
  const AppSettings merged = load_or_create_app_settings(store);
  ASSERT_EQ(merged.bindings.size(), 4u);
  EXPECT_EQ(merged.bindings.at("transcribe").current_binding, "alt+x");
  EXPECT_EQ(merged.bindings.at("transcribe").description, "mine");
  EXPECT_EQ(merged.bindings.at("cancel").current_binding, "escape");
  EXPECT_TRUE(merged.bindings.contains("test"));
  // A plain read now returns all four, which shows that the merge was stored and not just
  // returned.
  EXPECT_EQ(get_settings(store).bindings, merged.bindings);
  const std::string text = log.text();
  EXPECT_NE(text.find("debug Found existing settings: AppSettings { bindings: {"), std::string::npos);
  EXPECT_NE(text.find("debug Adding missing binding: cancel\n"), std::string::npos);
  EXPECT_NE(text.find("debug Adding missing binding: transcribe_with_post_process\n"), std::string::npos);
  // Equal first and last positions mean the message occurs at most once. They would also be equal
  // if it were absent, which the next check rules out.
  EXPECT_EQ(text.find("Settings updated with new bindings"), text.rfind("Settings updated with new bindings"));
  EXPECT_NE(text.find("Settings updated with new bindings"), std::string::npos);
}

TEST_F(SettingsAccessTest, UnreadableRecordFallsBackToDefaultsAndIsKept) {
  struct Case {
    json stored;
    bool start_up;
  };
  // The stored values are a bare null, an object without `bindings` and one whose `push_to_talk`
  // is a number. The second goes through the start-up path, which is expected to log the parse
  // error as well.
  for (const auto& c : {Case{nullptr, false}, Case{json{{"push_to_talk", true}, {"audio_feedback", false}}, true},
                        Case{json{{"bindings", {}}, {"push_to_talk", 1}, {"audio_feedback", false}}, false}}) {
    // The cases share one data folder, so older copies must go before exactly one new copy can be
    // expected.
    for (const auto& old : unreadable_copies()) std::filesystem::remove(old);
    seed({{"settings", c.stored}, {"velmar_settings_v1", true}});
    SettingsStore store(options());
    testing::LogCapture log;
    const AppSettings s = c.start_up ? load_or_create_app_settings(store) : get_settings(store);
    EXPECT_EQ(s, get_default_settings());
    // The defaults also replace the bad record in the store, while the copy checked below
    // preserves what was there.
    EXPECT_EQ(store.kv().get("settings"), to_value(get_default_settings()));
    const auto copies = unreadable_copies();
    ASSERT_EQ(copies.size(), 1u) << c.stored.dump();
    EXPECT_EQ(json::parse(read_file(copies[0])), c.stored);
    EXPECT_EQ(testing::mode_of(copies[0]), 0600u);
    const std::string text = log.text();
    EXPECT_NE(text.find("warning Stored settings could not be read"), std::string::npos);
    EXPECT_EQ(text.find("Failed to parse settings: missing field `bindings`") != std::string::npos, c.start_up);
  }
}

TEST_F(SettingsAccessTest, ADeeplyNestedStoreIsKeptAsideAndTheDefaultsServe) {
  AppSettings s;
  // Differs from the default of 60, so getting plain defaults back proves that nothing was taken
  // from this record.
  s.paste_delay_ms = 7;
  // The closing brace is cut off below so that one more member can be appended to the record as
  // text. This avoids building the deep value as a JSON object in memory.
  const std::string record = to_value(s).dump();
  // A deep value under a key that names no field: the record reads, but copying or saving it would not end.
  const std::string content = R"({"velmar_settings_v1": true, "settings": )" + record.substr(0, record.size() - 1) +
                              R"(, "zz_unknown": )" + testing::nested_arrays(50000) + "}}";
  std::filesystem::create_directories(data_dir);
  testing::write_file(store_file, content);
  SettingsStore store(options());
  EXPECT_EQ(get_settings(store), get_default_settings());
  // The store must remain usable after the deep file was set aside, so a normal change has to
  // reach the new file.
  ASSERT_TRUE(update_settings(store, [](AppSettings& changed) { changed.paste_delay_ms = 9; }));
  ASSERT_TRUE(store.flush());
  EXPECT_EQ(file_content().at("settings").at("paste_delay_ms"), 9);
  bool kept = false;
  for (const auto& e : std::filesystem::directory_iterator(data_dir))
    kept |= e.path().filename().string().starts_with("settings_store.unreadable-") && read_file(e.path()) == content;
  EXPECT_TRUE(kept);
}

TEST_F(SettingsAccessTest, NonFiniteNumbersNeverReachTheStore) {
  SettingsStore store(options());
  // The first read has already stored the defaults, so this is the state both refused writes must
  // leave behind.
  const json before = to_value(get_settings(store));
  // JSON has no form for NaN or infinity, and nlohmann::json would write them as null, so the
  // value has to be refused before it is turned into text.
  auto refused = update_settings(store, [](AppSettings& s) { s.audio_feedback_volume = std::nanf(""); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "audio_feedback_volume must be a finite number");
  EXPECT_FALSE(write_settings(store, [] {
    AppSettings s;
    s.word_correction_threshold = -INFINITY;
    return s;
  }()));
  EXPECT_EQ(store.kv().get("settings"), before);
}

TEST_F(SettingsAccessTest, ConcurrentChangesNeverUndoEachOther) {
  SettingsStore store(options());
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 15; ++i) {
        // Reading, changing and storing must be one step. If two threads started from the same
        // state, the later write would drop the other's word and increment.
        ASSERT_TRUE(update_settings(store, [&](AppSettings& s) {
          s.custom_words.push_back(std::to_string(t) + "-" + std::to_string(i));
          s.history_limit += 1;
        }));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const AppSettings s = get_settings(store);
  // 6 threads with 15 changes each add 90 words and raise the limit from its default of 5 to 95.
  // One lost update would lower both numbers.
  EXPECT_EQ(s.custom_words.size(), 90u);
  EXPECT_EQ(s.history_limit, 95u);
}

TEST_F(SettingsAccessTest, TryUpdateThatRefusesWritesNothing) {
  SettingsStore store(options());
  // The callback changes the settings before it returns the error, so the untouched default of 60
  // below shows that its edit was thrown away.
  auto refused = try_update_settings(store, [](AppSettings& s) {
    s.paste_delay_ms = 1;
    return base::Status(base::err("no"));
  });
  EXPECT_EQ(refused.error(), "no");
  EXPECT_EQ(get_settings(store).paste_delay_ms, 60u);
}

TEST_F(SettingsAccessTest, AnUnknownBindingIsAnError) {
  SettingsStore store(options());
  auto missing = get_stored_binding(store, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No shortcut binding with id 'nope'");
  auto cancel = get_stored_binding(store, "cancel");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel.value().default_binding, "escape");
  EXPECT_EQ(get_bindings(store).size(), 3u);
}

TEST_F(SettingsAccessTest, ApiKeysAreProtectedAtRestAndPlainInMemory) {
  const std::string secret = "sk-secret-4242";
  {
    // There is no flush in this block: the destructor at its end writes the file that is searched
    // afterwards.
    SettingsStore store(options());
    ASSERT_TRUE(update_settings(store, [&](AppSettings& s) { s.post_process_api_keys["openai"] = secret; }));
    EXPECT_EQ(get_settings(store).post_process_api_keys.at("openai"), secret);
    EXPECT_NE(to_command_text(get_settings(store)).find(secret), std::string::npos);  // the pages get it plain
    // Capturing starts when the key is already stored, because the start-up load logs the whole
    // settings and the key must appear there as the marker.
    testing::LogCapture log;
    (void)load_or_create_app_settings(store);
    EXPECT_EQ(log.text().find(secret), std::string::npos);
    EXPECT_NE(log.text().find(R"("openai": "[REDACTED]")"), std::string::npos);
  }
  const std::string file = read_file(store_file);
  EXPECT_EQ(file.find(secret), std::string::npos);
  EXPECT_NE(file.find("velmar-protected:v1:"), std::string::npos);

  {
    SettingsStore same_user(options());
    EXPECT_EQ(get_settings(same_user).post_process_api_keys.at("openai"), secret);
  }
  // With another key file the stored text cannot be turned back. The key then reads as empty, and
  // the warning names the provider but neither form of the key.
  SettingsStore other_user(options("other.key"));
  testing::LogCapture log;
  const AppSettings s = get_settings(other_user);
  EXPECT_EQ(s.post_process_api_keys.at("openai"), "");
  const std::string text = log.text();
  EXPECT_NE(text.find("warning The stored API key of provider 'openai' cannot be read"), std::string::npos);
  EXPECT_EQ(text.find("velmar-protected"), std::string::npos);
  EXPECT_EQ(text.find(secret), std::string::npos);
}

TEST_F(SettingsAccessTest, AKeyThatCannotBeReadIsKeptUntilANewOneIsSet) {
  const auto key_file = options().key_file;
  struct Case {
    const char* damage;
    std::function<void()> apply;
    // Whether setting a fresh key should succeed after the damage. A deleted or replaced key file
    // still leaves a usable one, while three bytes are not accepted as a key.
    bool new_key_can_be_protected;
  };
  const Case cases[] = {
      {"key file deleted", [&] { std::filesystem::remove(key_file); }, true},
      {"key file replaced", [&] { testing::write_file(key_file, std::string(32, 'k')); }, true},
      {"key file cut short", [&] { testing::write_file(key_file, "abc"); }, false},
  };
  for (const auto& c : cases) {
    // Each case starts with neither key file nor store, so damage from the previous one cannot
    // carry over.
    std::filesystem::remove_all(dir.path() / "config");
    std::filesystem::remove_all(data_dir);
    std::string protected_text;
    std::string other_text;
    {
      SettingsStore store(options());
      ASSERT_TRUE(update_settings(store, [](AppSettings& s) {
        s.post_process_api_keys["openai"] = "sk-old-1";
        s.post_process_api_keys["groq"] = "gsk-kept-2";
      }));
      // kv() gives the record as stored, with the protected text, which can later be compared
      // character for character with the file.
      protected_text = store.kv().get("settings")->at("post_process_api_keys").at("openai");
      other_text = store.kv().get("settings")->at("post_process_api_keys").at("groq");
    }
    c.apply();
    // The first store is gone by now, so its data is on disk and this one meets the damaged key
    // file from the start.
    SettingsStore store(options());
    EXPECT_EQ(get_settings(store).post_process_api_keys.at("openai"), "") << c.damage;
    // An unrelated change leaves the unreadable key exactly as it was, in the store and in the file.
    ASSERT_TRUE(update_settings(store, [](AppSettings& s) { s.paste_delay_ms = 5; })) << c.damage;
    // The settings in memory hold an empty string for this provider. Writing that back as it is
    // would erase the stored key, so the save has to carry the old protected text over.
    ASSERT_TRUE(store.flush());
    EXPECT_EQ(file_content().at("settings").at("post_process_api_keys").at("openai"), protected_text) << c.damage;
    EXPECT_EQ(file_content().at("settings").at("paste_delay_ms"), 5);

    // A new key for the provider replaces it (when the new key can be protected at all).
    auto set = update_settings(store, [](AppSettings& s) { s.post_process_api_keys["openai"] = "sk-new-3"; });
    // When the key file is too short, the whole update fails instead of storing the new key in the
    // clear.
    ASSERT_EQ(set.ok(), c.new_key_can_be_protected) << c.damage;
    ASSERT_TRUE(store.flush());
    const json stored = file_content().at("settings").at("post_process_api_keys").at("openai");
    if (c.new_key_can_be_protected) {
      EXPECT_NE(stored, protected_text) << c.damage;
      EXPECT_EQ(get_settings(store).post_process_api_keys.at("openai"), "sk-new-3");
      // A second store on the same files shows that the new key can be read from disk and not just
      // from the first store's memory.
      SettingsStore reopened(options());
      EXPECT_EQ(get_settings(reopened).post_process_api_keys.at("openai"), "sk-new-3") << c.damage;
    } else {
      EXPECT_EQ(stored, protected_text) << c.damage;
    }
    // Replacing one provider's key must not disturb another unreadable one, so "groq" keeps its
    // old text in all three cases.
    EXPECT_EQ(file_content().at("settings").at("post_process_api_keys").at("groq"), other_text) << c.damage;
  }
}

TEST_F(SettingsAccessTest, AKeyStoredInTheClearIsProtectedOnTheWayBack) {
  AppSettings s;
  s.post_process_api_keys["groq"] = "gsk-plain-1";
  seed({{"settings", to_value(s)}, {"velmar_settings_v1", true}});
  SettingsStore store(options());
  // The read returns the plain key and also puts its protected form into the store; no update is
  // made before the flush.
  EXPECT_EQ(get_settings(store).post_process_api_keys.at("groq"), "gsk-plain-1");
  ASSERT_TRUE(store.flush());
  EXPECT_EQ(read_file(store_file).find("gsk-plain-1"), std::string::npos);
  EXPECT_EQ(get_settings(store).post_process_api_keys.at("groq"), "gsk-plain-1");
}

TEST_F(SettingsAccessTest, PostProcessDefaultsAreWrittenBackOnce) {
  AppSettings s;
  // The last provider is "custom", and its model entry goes too, so the first read has something
  // to repair.
  s.post_process_providers.pop_back();
  s.post_process_models.erase("custom");
  seed({{"settings", to_value(s)}, {"velmar_settings_v1", true}});
  SettingsStore store(options());
  EXPECT_EQ(get_settings(store).post_process_providers.back().id, "custom");
  ASSERT_TRUE(store.flush());
  // All repairs of the first read reach the file in one save. The count must still be 1 after the
  // second read, or each read would rewrite the file.
  EXPECT_EQ(store.kv().save_count(), 1u);
  (void)get_settings(store);
  ASSERT_TRUE(store.flush());
  EXPECT_EQ(store.kv().save_count(), 1u);
}

}  // namespace
}  // namespace velmar::settings
