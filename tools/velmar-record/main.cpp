// velmar-record [--device NAME] [--seconds N] [--mute] [--takes K] OUT.wav
// Records through the recording manager exactly as a dictation does (the microphone opened on demand, the
// smoothed voice-activity detector, the padding of short recordings) and writes what the transcriber
// would get, so a person can hear what the program hears. With --takes K it records K times in one
// process, waiting for a line on stdin before each take after the first; take k > 1 goes to OUT-k.wav.
// Exit 0 when every take holds audio; a take that captured nothing says why on stderr.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "audio_toolkit/wav_file.h"
#include "base/data_dir.h"
#include "base/log_line.h"
#include "managers/audio/audio_recording_manager.h"
#include "platform/pulse_audio_host.h"

namespace {

using velmar::audio::AudioRecordingManager;

// Level events are not shown: the tool records, it draws no meter.
class NoEvents final : public base::EventEmitter {
 public:
  void emit(const std::string&, const nlohmann::ordered_json&) override {}
  void emit_to(const std::string&, const std::string&, const nlohmann::ordered_json&) override {}
};

std::filesystem::path take_path(const std::filesystem::path& out, int take) {
  if (take == 1) return out;
  auto name = out.stem().string() + "-" + std::to_string(take) + out.extension().string();
  return out.parent_path() / name;
}

bool record_take(AudioRecordingManager& manager, double seconds, bool mute, const std::filesystem::path& out) {
  const std::string binding = "transcribe";
  if (auto started = manager.try_start_recording(binding); !started) {
    std::fprintf(stderr, "velmar-record: %s\n", started.error().c_str());
    return false;
  }
  std::fprintf(stderr, "velmar-record: recording for %.1f s\n", seconds);
  if (mute) manager.apply_mute();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  manager.remove_mute();
  auto stopped = manager.stop_recording(binding);
  if (!stopped || stopped->second == 0) {
    std::fprintf(stderr, "velmar-record: no audio was recorded (see the errors above)\n");
    return false;
  }
  if (auto written = velmar::audio_toolkit::write_wav_file(out, stopped->first); !written) {
    std::fprintf(stderr, "velmar-record: %s\n", written.error().c_str());
    return false;
  }
  std::printf("%s: %zu samples kept (%.2f s), %zu written\n", out.c_str(), stopped->second,
              static_cast<double>(stopped->second) / velmar::audio_toolkit::kRecordingSampleRate,
              stopped->first.size());
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Records from a microphone as a dictation does and writes the 16 kHz recording"};
  std::string device;
  double seconds = 5.0;
  bool mute = false;
  int takes = 1;
  std::filesystem::path out;
  app.add_option("--device", device, "input device name as the microphone list shows it (default: the system's)");
  app.add_option("--seconds", seconds, "length of each take")->capture_default_str()->check(CLI::PositiveNumber);
  app.add_flag("--mute", mute, "mute the default output while recording, as the mute-while-recording setting does");
  app.add_option("--takes", takes, "takes in one process; each after the first waits for a line on stdin")
      ->check(CLI::Range(1, 100));
  app.add_option("OUT", out, "output WAV file")->required();
  CLI11_PARSE(app, argc, argv);
  base::log::log_to_stderr(spdlog::level::warn);

  velmar::audio::RecordingManagerOptions options;
  options.host = std::make_shared<platform::PulseAudioHost>("velmar-record");
  options.settings = [device, mute] {
    velmar::settings::AppSettings s;
    if (!device.empty()) s.selected_microphone = device;
    s.mute_while_recording = mute;
    return s;
  };
  options.make_detector =
      velmar::audio::silero_detector(velmar::resolve_vad_model_path(velmar::PathEnvironment::current()));
  options.events = std::make_shared<NoEvents>();
  auto manager = AudioRecordingManager::create(std::move(options));
  if (!manager) {
    std::fprintf(stderr, "velmar-record: %s\n", manager.error().c_str());
    return 1;
  }
  bool all_ok = true;
  for (int take = 1; take <= takes; ++take) {
    if (take > 1) {
      std::string line;
      if (!std::getline(std::cin, line)) break;
    }
    if (!record_take(*manager.value(), seconds, mute, take_path(out, take))) {
      std::fprintf(stderr, "velmar-record: take %d failed\n", take);
      all_ok = false;
    }
  }
  manager.value()->shutdown();
  return all_ok ? 0 : 1;
}
