// Loading, unloading, the loading flag and the idle watcher of the transcription manager.
#include "unit/transcription/manager_fixture.h"

#include <future>
#include <thread>

namespace velmar::transcription::testing {
namespace {

using Types = std::vector<std::string>;

// Keeps an engine load open until `release` is set; `entered` is set once the load has begun.
struct HeldLoad {
  // Both promises are single-use: a second load through the same gate would throw from
  // `set_value`, so each test that holds a load makes its own HeldLoad.
  std::promise<void> release, entered;
  // Built from `release`, so it must stay declared after it: members are initialised in
  // declaration order.
  std::shared_future<void> released = release.get_future().share();
  // The returned function keeps a pointer to this object, which must stay in place and outlive the
  // load that calls it.
  std::function<void()> gate() {
    return [this] {
      entered.set_value();
      released.wait();
    };
  }
};

TEST_F(ManagerTest, LoadEventsAndTheirOrder) {
  auto& m = manager();
  ASSERT_TRUE(m.load_model("whisper-a").ok());
  EXPECT_EQ(events->types(), (Types{"loading_started", "loading_completed"}));
  EXPECT_EQ(events->all().back()["event"], "model-state-changed");
  // `last()` gives the bare payload, while `all()` also carries the event name checked above.
  // Comparing the dumped text pins the key order and the explicit null for `error` as well as the
  // values.
  EXPECT_EQ(events->last().dump(),
            R"({"event_type":"loading_completed","model_id":"whisper-a","model_name":"Whisper A","error":null})");
  EXPECT_TRUE(m.is_model_loaded());
  EXPECT_EQ(m.get_current_model(), "whisper-a");

  // Another model replaces the loaded one without an "unloaded".
  events->clear();
  ASSERT_TRUE(m.load_model("giga").ok());
  EXPECT_EQ(events->types(), (Types{"loading_started", "loading_completed"}));
  EXPECT_EQ(m.get_current_model(), "giga");

  events->clear();
  ASSERT_TRUE(m.unload_model().ok());
  EXPECT_EQ(events->last().dump(), R"({"event_type":"unloaded","model_id":null,"model_name":null,"error":null})");
  EXPECT_FALSE(m.is_model_loaded());
  EXPECT_EQ(m.get_current_model(), std::nullopt);
  // Unloading with nothing loaded still tells the pages.
  ASSERT_TRUE(m.unload_model().ok());
  // One event from each unload since the clear: the first with a model loaded, the second with
  // none.
  EXPECT_EQ(events->types(), (Types{"unloaded", "unloaded"}));
}

TEST_F(ManagerTest, FailedLoadsKeepTheLoadedModel) {
  struct Row {
    const char* name;
    std::string id;
    std::function<void()> arrange;
    std::string error;
    Types events;
  };
  // Catalog errors reach the caller unchanged, while an engine's error, returned or thrown, gets
  // the "Failed to load ... model ..." prefix. An unknown id is the one failure that ends without
  // `loading_failed`.
  const std::vector<Row> rows = {
      {"unknown id", "nope", [] {}, "Model not found: nope", {"loading_started"}},
      {"not downloaded", "absent", [] {}, "Model not downloaded", {"loading_started", "loading_failed"}},
      {"file gone",
       "whisper-b",
       [this] { catalog->path_errors["whisper-b"] = "Model file not found: whisper-b"; },
       "Model file not found: whisper-b",
       {"loading_started", "loading_failed"}},
      {"engine refuses",
       "giga",
       [this] { load_error = "model not found: /models/giga"; },
       "Failed to load gigaam model giga: model not found: /models/giga",
       {"loading_started", "loading_failed"}},
      {"engine throws",
       "whisper-b",
       [this] { load_gate = [] { throw std::runtime_error("bad_alloc"); }; },
       "Failed to load whisper model whisper-b: bad_alloc",
       {"loading_started", "loading_failed"}},
  };
  auto& m = manager();
  for (const auto& row : rows) {
    // The previous row's arrangement must be undone first, or the load of "whisper-a" below would
    // meet it: the `load_error` set for "engine refuses" would still be there for the next row.
    catalog->path_errors.clear();
    load_error.reset();
    load_gate = nullptr;
    ASSERT_TRUE(m.load_model("whisper-a").ok());
    // Drops the events of the preparatory load, so that the row sees only those of the failing
    // one.
    events->clear();
    row.arrange();
    auto r = m.load_model(row.id);
    ASSERT_FALSE(r.ok()) << row.name;
    EXPECT_EQ(r.error(), row.error) << row.name;
    EXPECT_EQ(events->types(), row.events) << row.name;
    // Only rows with a `loading_failed` event have an error and a name to compare. This also keeps
    // the catalog lookup from being dereferenced for the unknown id.
    if (row.events.size() == 2) {
      EXPECT_EQ(events->last()["error"], row.error) << row.name;
      EXPECT_EQ(events->last()["model_name"], catalog->get_model_info(row.id)->name) << row.name;
    }
    EXPECT_EQ(m.get_current_model(), "whisper-a") << row.name;
    EXPECT_TRUE(m.is_model_loaded()) << row.name;
  }
}

TEST_F(ManagerTest, LoadingGuardRefusesASecondLoaderAndClearsOnDrop) {
  auto& m = manager();
  {
    // The guard holds the flag until the end of this block; the refused attempt below must not
    // clear it.
    auto guard = m.try_begin_loading();
    ASSERT_TRUE(guard.has_value());
    EXPECT_FALSE(m.try_begin_loading().has_value());
    // A background load is not started while the flag is held.
    m.initiate_model_load();
  }
  // The guard returned here is a temporary, so the flag is free again once the statement ends.
  EXPECT_TRUE(m.try_begin_loading().has_value());
  EXPECT_TRUE(loaded_paths.empty());
}

TEST_F(ManagerTest, BackgroundLoadOfTheSelectedModel) {
  set([](auto& s) { s.selected_model = "whisper-b"; });
  auto& m = manager();
  m.initiate_model_load();
  // A transcription waits for the load and then uses it.
  auto text = m.transcribe(std::vector<float>(16000, 0.1f));
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(m.get_current_model(), "whisper-b");

  // A loaded model stays loaded even when the selection now names another.
  set([](auto& s) { s.selected_model = "giga"; });
  m.initiate_model_load();
  (void)m.transcribe(std::vector<float>(16000, 0.1f));
  EXPECT_EQ(m.get_current_model(), "whisper-b");
  // One path for the whole test: the second `initiate_model_load` found a model loaded and did not
  // touch the engine.
  EXPECT_EQ(loaded_paths.size(), 1u);
}

TEST_F(ManagerTest, TranscriptionWaitsForALoadInProgress) {
  HeldLoad held;
  // Set before the load is started, because the background load picks it up.
  load_gate = held.gate();
  set([](auto& s) { s.selected_model = "giga"; });
  auto& m = manager();
  m.initiate_model_load();
  // Without this wait the transcription could start before the load had reached the engine, and
  // the test would not show a wait on a load in progress.
  held.entered.get_future().wait();
  auto pending = std::async(std::launch::async, [&] { return m.transcribe(std::vector<float>(1600, 0.1f)); });
  // A transcription that failed at once for want of a model would be ready here; a timeout means
  // it is still blocked.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Must come before `pending.get()`, which would otherwise wait forever on a load that nobody
  // releases.
  held.release.set_value();
  auto text = pending.get();
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text.value(), "hello world");
}

TEST_F(ManagerTest, AFailedBackgroundLoadWakesTheWaitingTranscription) {
  HeldLoad held;
  load_gate = held.gate();
  // Takes effect once the gate opens, so the load is first held and then fails.
  load_error = "model not found: /models/whisper-a";
  set([](auto& s) { s.selected_model = "whisper-a"; });
  auto& m = manager();
  m.initiate_model_load();
  held.entered.get_future().wait();
  // No timing is checked here: whether the transcription begins before or after the load fails, it
  // must end with the same error.
  auto pending = std::async(std::launch::async, [&] { return m.transcribe(std::vector<float>(1600, 0.1f)); });
  held.release.set_value();
  auto text = pending.get();
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "Model is not loaded for transcription.");
  // A failed load must give the flag back too, or no later load could begin.
  EXPECT_TRUE(m.try_begin_loading().has_value());
}

// The shutdown waits for the background load; a model that arrives after it began is dropped unannounced,
// and no load starts after it.
TEST_F(ManagerTest, ALoadThatEndsAfterTheShutdownBeganIsDropped) {
  HeldLoad held;
  load_gate = held.gate();
  set([](auto& s) { s.selected_model = "giga"; });
  auto& m = manager();
  m.initiate_model_load();
  held.entered.get_future().wait();
  // `shutdown` blocks until the held load ends, so it runs on its own thread while this one waits
  // for it to begin and then releases the load.
  auto stopping = std::async(std::launch::async, [&] { m.shutdown(); });
  while (!m.shutting_down()) std::this_thread::yield();
  held.release.set_value();
  stopping.get();
  EXPECT_FALSE(m.is_model_loaded());
  EXPECT_EQ(m.get_current_model(), std::nullopt);
  EXPECT_EQ(events->types(), (Types{"loading_started"}));

  m.initiate_model_load();
  // The single path is that of the held load; the call after the shutdown added none.
  EXPECT_EQ(loaded_paths.size(), 1u);
  EXPECT_TRUE(m.try_begin_loading().has_value());
}

TEST_F(ManagerTest, IdleWatcherForEachUnloadSetting) {
  using T = settings::ModelUnloadTimeout;
  struct Row {
    T timeout;
    std::optional<std::uint64_t> limit_ms;  // none: never unloads
  };
  const std::vector<Row> rows = {{T::Never, std::nullopt}, {T::Immediately, std::nullopt},
                                 {T::Min2, 120'000},       {T::Min5, 300'000},
                                 {T::Min10, 600'000},      {T::Min15, 900'000},
                                 {T::Hour1, 3'600'000},    {T::Sec15, 15'000}};
  auto& m = manager();
  for (const auto& row : rows) {
    set([&](auto& s) { s.model_unload_timeout = row.timeout; });
    ASSERT_TRUE(m.load_model("whisper-a").ok());  // activity now
    const auto loaded_at = clock->unix_ms.load();
    if (!row.limit_ms) {
      // About 27.8 hours, far beyond the longest limit in the table, so a setting that unloaded on
      // idle time at all would show it.
      clock->unix_ms = loaded_at + 100'000'000;
      m.check_idle();
      EXPECT_TRUE(m.is_model_loaded()) << static_cast<int>(row.timeout);
      continue;
    }
    clock->unix_ms = loaded_at + *row.limit_ms;  // exactly the limit: not yet
    m.check_idle();
    EXPECT_TRUE(m.is_model_loaded()) << static_cast<int>(row.timeout);
    // A running recording counts as activity at every poll.
    recording = true;
    // With Sec15 the clock stands at 15,001 ms after the load, which would unload, but the poll
    // during the recording restarts the idle time. The next poll, at the same clock value,
    // therefore sees 0 ms and keeps the model. Only a further 15,001 ms unloads it.
    clock->unix_ms = loaded_at + *row.limit_ms + 1;
    m.check_idle();
    recording = false;
    m.check_idle();
    EXPECT_TRUE(m.is_model_loaded()) << static_cast<int>(row.timeout);
    clock->unix_ms = clock->unix_ms + *row.limit_ms + 1;
    events->clear();
    m.check_idle();
    EXPECT_FALSE(m.is_model_loaded()) << static_cast<int>(row.timeout);
    EXPECT_EQ(events->types(), Types{"unloaded"});
  }
}

TEST_F(ManagerTest, IdleTimeRunsFromTheStartOfTheLastTranscription) {
  set([](auto& s) { s.model_unload_timeout = settings::ModelUnloadTimeout::Sec15; });
  auto& m = manager();
  ASSERT_TRUE(m.load_model("whisper-a").ok());
  clock->unix_ms += 14'000;
  ASSERT_TRUE(m.transcribe(std::vector<float>(100, 0.1f)).ok());
  // Now 28,000 ms after the load but 14,000 ms after the transcription, so the 15,000 ms limit is
  // passed only if the transcription did not count.
  clock->unix_ms += 14'000;
  m.check_idle();
  EXPECT_TRUE(m.is_model_loaded());
  // Empty audio counts too.
  ASSERT_TRUE(m.transcribe({}).ok());
  clock->unix_ms += 15'001;
  m.check_idle();
  EXPECT_FALSE(m.is_model_loaded());
}

TEST_F(ManagerTest, WatcherThreadPollsOnItsOwn) {
  set([](auto& s) { s.model_unload_timeout = settings::ModelUnloadTimeout::Sec15; });
  auto o = options();
  // Polling runs in real time, while idleness is measured on the test clock, so a 15-second limit
  // can be passed without waiting for it.
  o.idle_poll_interval = std::chrono::milliseconds(1);
  manager_ = TranscriptionManager::create(o);
  ASSERT_TRUE(manager_->load_model("whisper-a").ok());
  clock->unix_ms += 60'000;
  // The bound, at least 10 s of sleeping, turns a watcher that never unloads into a failed check
  // instead of a hang.
  for (int i = 0; i < 10'000 && manager_->is_model_loaded(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(manager_->is_model_loaded());
}

TEST_F(ManagerTest, ImmediatelyUnloadsAfterEachUseButNotAfterAFailure) {
  set([](auto& s) {
    s.model_unload_timeout = settings::ModelUnloadTimeout::Immediately;
    s.selected_model = "whisper-a";
  });
  auto& m = manager();
  ASSERT_TRUE(m.load_model("whisper-a").ok());
  ASSERT_TRUE(m.transcribe(std::vector<float>(100, 0.1f)).ok());
  EXPECT_FALSE(m.is_model_loaded());

  ASSERT_TRUE(m.load_model("whisper-a").ok());
  // Empty audio gives a successful result and counts as a use, so it unloads as well.
  ASSERT_TRUE(m.transcribe({}).ok());
  EXPECT_FALSE(m.is_model_loaded());

  ASSERT_TRUE(m.load_model("whisper-a").ok());
  script->error = "decoder broke";
  auto failed = m.transcribe(std::vector<float>(100, 0.1f));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Whisper transcription failed: inference error: decoder broke");
  EXPECT_TRUE(m.is_model_loaded());

  // The failed transcription left the model loaded, so this direct call has something to unload.
  m.maybe_unload_immediately("cancellation");
  EXPECT_FALSE(m.is_model_loaded());
}

TEST_F(ManagerTest, LoadStatusWhileATranscriptionHasTheEngine) {
  auto& m = manager();
  ASSERT_TRUE(m.load_model("whisper-a").ok());
  std::optional<ModelLoadStatus> during;
  // Asked from inside the engine call, so the status must be answered without waiting for that
  // call to finish.
  script->during_call = [&] { during = m.get_model_load_status(); };
  ASSERT_TRUE(m.transcribe(std::vector<float>(100, 0.1f)).ok());
  ASSERT_TRUE(during.has_value());
  // While the engine is in use, `is_loaded` is false but the model id stays; afterwards the engine
  // is back and both agree.
  EXPECT_EQ(to_json(*during).dump(), R"({"is_loaded":false,"current_model":"whisper-a"})");
  EXPECT_EQ(to_json(m.get_model_load_status()).dump(), R"({"is_loaded":true,"current_model":"whisper-a"})");
}

}  // namespace
}  // namespace velmar::transcription::testing
