#pragma once
// AudioRecorder: one microphone on a worker thread of its own. The host's callback thread only converts
// each block to mono floats and hands it over; the worker feeds the level meter (levels go to the level
// callback), resamples to 16 kHz frames of 480 samples, passes them through the voice-activity detector
// and, between start() and stop(), collects what the detector keeps. stop() returns those samples.
//
// Every wait is bounded (RecorderTimeouts): the worker looks at its commands at least every
// `command_poll` even when the microphone delivers nothing; open() waits at most `open` for the stream to
// run; stop() keeps every block the host handed over before it (the block in hand when the stop is seen
// included), waiting at most `end_of_stream` between two of them, and gives up on the worker only when it
// has made no progress for `end_of_stream` + `reply`: a slow worker on a loaded machine is waited for. A stream that fails (device gone, sound server restarted) leaves the worker alive but
// dead to capture: worker_alive() answers false, start() and stop() fail with "Microphone stream failed:
// {reason}", and the owner closes and reopens.
//
// Not thread-safe: the owner serialises the calls (the recording manager holds its lock around them).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_toolkit/voice_activity_detector.h"
#include "base/result.h"
#include "platform/audio_host.h"

namespace velmar::audio_toolkit {

struct RecorderTimeouts {
  std::chrono::milliseconds open{10000};
  std::chrono::milliseconds end_of_stream{2000};
  std::chrono::milliseconds reply{3000};
  std::chrono::milliseconds command_poll{100};
};

// Called on the worker thread with each vector of band levels.
using LevelCallback = std::function<void(std::vector<float>)>;

// Kinds of open() errors (base::Error::kind), kept by whoever passes the error on. A device's error gets the
// kind that stands for the one its host gave it (platform::AudioErrorKind).
enum RecorderErrorKind : std::uint16_t {
  kRecorderOther = 0,
  kNoInputDevice = 1,
  kPermissionDenied = 2,
};

inline constexpr const char* kNoInputDeviceFound = "No input device found";

class AudioRecorder {
 public:
  explicit AudioRecorder(std::shared_ptr<platform::AudioHost> host, RecorderTimeouts timeouts = {});
  ~AudioRecorder();
  AudioRecorder(AudioRecorder&&) noexcept;
  AudioRecorder& operator=(AudioRecorder&&) noexcept;

  AudioRecorder with_vad(std::unique_ptr<VoiceActivityDetector> detector) &&;
  AudioRecorder with_level_callback(LevelCallback callback) &&;

  // Opens `device` (the host's default input device when none is given) and returns once its stream
  // runs. Open already: nothing happens, unless the worker's stream has failed, which is closed first.
  // `recording`: the stream records from its first block on, as if start() had come before it.
  base::Status open(std::optional<platform::DeviceInfo> device, bool recording = false);
  // Begins a new recording (an earlier one is discarded). Not open: nothing is sent and it succeeds.
  base::Status start();
  // Ends the recording and returns its samples (mono, 16 kHz).
  base::Result<std::vector<float>> stop();
  // Ends the worker and its stream; the recorder can be opened again.
  void close();

  bool is_open() const;
  // Open, and its stream has not failed.
  bool worker_alive() const;
  // The device that was opened; present while open.
  const std::optional<platform::DeviceInfo>& device() const;

  struct Worker;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace velmar::audio_toolkit
