/*
 * Runs a recording manager against fakes, so that devices, audio, settings, detector outcome and
 * time are all set by the test. The fake host feeds blocks into the manager's stream, the scripted
 * detector decides how many samples are kept, and tests wait on the detector's script instead of
 * sleeping. Settings and the detector error are read through callbacks that capture the fixture,
 * so a change takes effect the next time the manager asks, and managers must not outlive the
 * fixture. Change settings through set() once a manager exists, because both sides then share them
 * under one mutex.
 */
#pragma once
// The recording manager over a fake host that delivers silence, with settings, events and the idle-close
// timer under the test's control.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "unit/audio_capture/capture_fixture.h"
#include "managers/audio/audio_recording_manager.h"
#include "platform/fake_audio_host.h"

namespace velmar::audio::testing {

using namespace std::chrono_literals;
using platform::FakeAudioHost;
using velmar::test::eventually;
using velmar::test::ScriptedDetector;

// Delayed work that runs only when the test moves the clock on.
class FakeTimer final : public DelayedTasks {
 public:
  // The due time is fixed here against the fake clock: a 30 s task scheduled at 30 s is due at 60
  // s.
  void schedule(std::chrono::milliseconds delay, std::function<void()> task) override {
    std::lock_guard guard(mutex_);
    tasks_.emplace(now_ + delay, std::move(task));
  }
  // Due tasks are moved out under the lock and run after it is released, on the calling thread. A
  // task may therefore call schedule() without deadlocking on the mutex.
  void advance(std::chrono::milliseconds by) {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard guard(mutex_);
      now_ += by;
      while (!tasks_.empty() && tasks_.begin()->first <= now_) {
        due.push_back(std::move(tasks_.begin()->second));
        tasks_.erase(tasks_.begin());
      }
    }
    for (auto& task : due) task();
  }
  size_t pending() {
    std::lock_guard guard(mutex_);
    return tasks_.size();
  }

 private:
  std::mutex mutex_;
  std::chrono::milliseconds now_{0};
  // A multimap, since two tasks may fall due at the same moment, and ordered by due time so that
  // the earliest runs first.
  std::multimap<std::chrono::milliseconds, std::function<void()>> tasks_;
};

class CountedEvents final : public base::EventEmitter {
 public:
  void emit(const std::string& event, const nlohmann::ordered_json&) override {
    // The counter is atomic because a test may read it while another thread emits.
    if (event == "mic-level") ++levels;
  }
  void emit_to(const std::string&, const std::string&, const nlohmann::ordered_json&) override {}
  std::atomic<int> levels{0};
};

class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest() {
    host->set_inputs({FakeAudioHost::simple_input("Mic A"), FakeAudioHost::simple_input("Mic B")});
    host->set_outputs({{"speaker", "Speaker"}});
    host->set_default_output("speaker");
    // One block of 160 floats every 2 ms; the size is given in bytes.
    host->set_feed(2ms, 160 * sizeof(float));
  }

  RecordingManagerOptions options() {
    RecordingManagerOptions o;
    o.host = host;
    o.settings = [this] {
      std::lock_guard guard(settings_mutex);
      return settings;
    };
    o.make_detector = [this]() -> base::Result<std::unique_ptr<audio_toolkit::VoiceActivityDetector>> {
      // Checked each time a detector is made, so a test can set the error after the options were
      // built.
      if (detector_error) return base::err(*detector_error);
      return std::unique_ptr<audio_toolkit::VoiceActivityDetector>(std::make_unique<ScriptedDetector>(script));
    };
    o.events = events;
    o.timer = timer;
    o.timeouts.end_of_stream = 500ms;
    o.timeouts.command_poll = 20ms;
    return o;
  }

  std::shared_ptr<AudioRecordingManager> make() {
    auto made = AudioRecordingManager::create(options());
    EXPECT_TRUE(made) << made.error();
    return made ? made.value() : nullptr;
  }

  void set(const std::function<void(settings::AppSettings&)>& change) {
    std::lock_guard guard(settings_mutex);
    change(settings);
  }

  // Waits until the detector has passed at least `samples` samples into the recording.
  bool recorded_at_least(size_t samples) {
    std::unique_lock lock(script->mutex);
    // The predicate is checked before waiting, so samples kept earlier count too. After 5 s it
    // returns false, and the test fails instead of hanging.
    return script->changed.wait_for(lock, 5s, [&] { return script->kept >= samples; });
  }

  std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
  std::shared_ptr<FakeTimer> timer = std::make_shared<FakeTimer>();
  std::shared_ptr<CountedEvents> events = std::make_shared<CountedEvents>();
  std::shared_ptr<ScriptedDetector::Script> script = std::make_shared<ScriptedDetector::Script>();
  std::optional<std::string> detector_error;
  std::mutex settings_mutex;
  settings::AppSettings settings;
};

}  // namespace velmar::audio::testing
