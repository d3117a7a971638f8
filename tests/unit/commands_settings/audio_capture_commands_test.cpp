// The audio commands that reach the microphone: the device list, the recording state, the level monitor,
// the mode and device switches applied by the recording manager, and the privacy page.
#include "managers/audio/audio_recording_manager.h"
#include "platform/fake_audio_host.h"
#include "settings_commands_fixture.h"

#include <atomic>
#include <thread>

namespace velmar::commands::testing {
namespace {

using namespace std::chrono_literals;
using platform::FakeAudioHost;

// Runs audio commands through the fixture's call() against a fake audio host, then checks the
// answer text together with the state of the manager, the host or the store. The constructor
// registers just the host; a test calls register_manager() when it wants a recording manager, so
// the answers given without one can be checked first. Tests change the host's device list between
// calls to force success or failure. The privacy test uses no audio: it swaps PATH and puts a
// small script in place of the desktop's settings program.
class PassThrough final : public audio_toolkit::VoiceActivityDetector {
 public:
  // Each frame counts as speech, so no test audio is dropped as silence.
  base::Result<audio_toolkit::VadFrame> push_frame(std::span<const float> frame) override {
    return audio_toolkit::VadFrame::speech(frame);
  }
  base::Result<bool> is_voice(std::span<const float>) override { return true; }
  void reset() override {}
};

// Counted from the recorder's worker thread.
class LevelEvents final : public base::EventEmitter {
 public:
  // Events under other names are ignored, so a nonzero count proves that the monitor reported a
  // level. The test thread reads the counter meanwhile, hence the atomic.
  void emit(const std::string& event, const nlohmann::ordered_json&) override {
    if (event == "mic-level") ++levels;
  }
  void emit_to(const std::string&, const std::string&, const nlohmann::ordered_json&) override {}
  std::atomic<int> levels{0};
};

// The error text of a refused call; empty when the call succeeded.
std::string error_of(const Answered& answer) { return answer.ok ? "" : answer.value().get<std::string>(); }

class AudioCaptureCommandsTest : public SettingsCommandsTest {
 protected:
  AudioCaptureCommandsTest() {
    // The order matters: USB Mic is listed with index 0, and it is the one opened while no
    // microphone has been chosen.
    host->set_inputs({FakeAudioHost::simple_input("USB Mic"), FakeAudioHost::simple_input("Headset")});
    host->set_feed(2ms, 160 * sizeof(float));
    // Registered under the interface type instead of FakeAudioHost, because the state is looked up
    // by type.
    state->manage<platform::AudioHost>(host);
  }

  void register_manager() {
    audio::RecordingManagerOptions options;
    options.host = host;
    // The settings are read from the store at each call, so the manager sees what a command has
    // just stored.
    options.settings = [this] { return stored(); };
    options.make_detector = [] {
      return base::Result<std::unique_ptr<audio_toolkit::VoiceActivityDetector>>(std::make_unique<PassThrough>());
    };
    options.events = levels;
    manager = audio::AudioRecordingManager::create(options).value();
    state->manage(manager);
  }

  std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
  std::shared_ptr<LevelEvents> levels = std::make_shared<LevelEvents>();
  std::shared_ptr<audio::AudioRecordingManager> manager;
};

TEST_F(AudioCaptureCommandsTest, MicrophoneListStartsWithTheSyntheticDefault) {
  // Compared as text, which fixes the key order and the indices as strings. Real devices count
  // from "0" after the default entry.
  EXPECT_EQ(call("get_available_microphones").text,
            R"([{"index":"default","name":"Default","is_default":true},)"
            R"({"index":"0","name":"USB Mic","is_default":false},{"index":"1","name":"Headset","is_default":false}])");
  host->set_inputs({});
  EXPECT_EQ(call("get_available_microphones").value().size(), 1u) << "no capture device: the default alone";
  host->set_list_error(base::err("Connection refused"));
  EXPECT_EQ(error_of(call("get_available_microphones")), "Failed to list audio devices: Connection refused");
}

TEST_F(AudioCaptureCommandsTest, RecordingStateAndLevelMonitor) {
  EXPECT_EQ(call("is_recording").text, "false") << "no manager, no recording";
  EXPECT_EQ(error_of(call("start_mic_level_monitor")), "The recording manager is not available");

  register_manager();
  EXPECT_EQ(call("is_recording").text, "false");
  EXPECT_EQ(call("stop_mic_level_monitor").text, "null") << "without a start it changes nothing";
  EXPECT_EQ(call("start_mic_level_monitor").text, "null");
  EXPECT_TRUE(manager->stream_open());
  // Levels arrive from another thread, so poll for about 5 s at least (2500 times 2 ms) and leave
  // at the first event.
  for (int i = 0; i < 2500 && levels->levels.load() == 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_GT(levels->levels.load(), 0) << "mic-level flows while the monitor runs";
  EXPECT_EQ(call("stop_mic_level_monitor").text, "null");
  EXPECT_FALSE(manager->stream_open());

  ASSERT_TRUE(manager->try_start_recording("transcribe"));
  EXPECT_EQ(call("is_recording").text, "true");
  // Ended before the devices are taken away, so the last check meets a manager that is not
  // recording.
  manager->cancel_recording(std::nullopt);

  host->set_inputs({}, std::nullopt);
  EXPECT_EQ(error_of(call("start_mic_level_monitor")), "No input device found") << "no prefix";
}

TEST_F(AudioCaptureCommandsTest, ModeAndDeviceSwitchesReachTheManager) {
  register_manager();
  EXPECT_TRUE(call("update_microphone_mode", R"({"alwaysOn": true})").ok);
  EXPECT_TRUE(stored().always_on_microphone);
  EXPECT_TRUE(manager->stream_open());
  EXPECT_EQ(host->last_device_id(), "USB Mic");

  // Always-on mode holds a stream open at this point, so the switch must show at the host at once
  // and not at the next recording.
  EXPECT_TRUE(call("set_selected_microphone", R"({"deviceName": "Headset"})").ok);
  EXPECT_EQ(host->last_device_id(), "Headset") << "the open stream moved to the chosen device";

  EXPECT_TRUE(call("update_microphone_mode", R"({"alwaysOn": false})").ok);
  EXPECT_FALSE(manager->stream_open());

  host->set_inputs({}, std::nullopt);
  auto failed = call("update_microphone_mode", R"({"alwaysOn": true})");
  EXPECT_EQ(error_of(failed), "Failed to update microphone mode: No input device found");
  // The previous call had stored false, so true here proves that the setting is written even
  // though applying it failed.
  EXPECT_TRUE(stored().always_on_microphone) << "the setting stays stored";

  host->set_inputs({FakeAudioHost::simple_input("USB Mic")});
  // Opens a stream while a device is still there, so that the switch below has something to move
  // and runs into the missing device.
  ASSERT_TRUE(manager->start_mic_level_monitor());
  host->set_inputs({}, std::nullopt);
  auto moved = call("set_selected_microphone", R"({"deviceName": "USB Mic"})");
  EXPECT_EQ(error_of(moved), "Failed to update selected device: No input device found");
  EXPECT_EQ(stored().selected_microphone, "USB Mic");
}

TEST_F(AudioCaptureCommandsTest, PrivacyPageIsAProgramOrAClearError) {
  // An empty search path: no settings program can be found, and no shell is tried.
  const char* saved = std::getenv("PATH");
  // Copied because setenv may invalidate the pointer that getenv returned. PATH belongs to the
  // whole process, so it is put back before the checks.
  std::string path = saved ? saved : "";
  setenv("PATH", dir.path().c_str(), 1);
  auto answer = call("open_microphone_privacy_settings");
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(error_of(answer),
            "Failed to open the microphone privacy settings: this desktop has no microphone privacy page");

  // With the desktop's settings program on the path it is started with the microphone page as its argument.
  auto program = dir.path() / "gnome-control-center";
  auto seen = dir.path() / "arguments";
  {
    std::ofstream script(program);
    // The script sets its own PATH because it inherits one without mv. Writing to a .tmp file and
    // renaming it means the poll below cannot read a half-written file. The bar after each
    // argument makes their number visible.
    script << "#!/bin/sh\nPATH=/usr/bin:/bin\nprintf '%s|' \"$@\" > '" << seen.string() << ".tmp' && mv '"
           << seen.string() << ".tmp' '" << seen.string() << "'\n";
  }
  // The stream is closed by now: Linux refuses to execute a file that is still open for writing.
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  setenv("PATH", dir.path().c_str(), 1);
  auto opened = call("open_microphone_privacy_settings");
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(opened.text, "null");
  for (int i = 0; i < 2500 && !std::filesystem::exists(seen); ++i) std::this_thread::sleep_for(2ms);
  std::ifstream in(seen);
  std::string arguments((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(arguments, "microphone|");
}

}  // namespace
}  // namespace velmar::commands::testing
