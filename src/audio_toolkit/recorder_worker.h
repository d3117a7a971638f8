#pragma once
// The recorder's inside: what the host's callback thread and the worker thread share, and the worker's
// body. Only audio_recorder.cpp and the worker use it.
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio_toolkit/audio_recorder.h"

namespace velmar::audio_toolkit {

// What the callback thread hands the worker.
struct AudioChunk {
  enum class Kind { samples, end_of_stream, failed };
  Kind kind = Kind::samples;
  std::vector<float> samples;
  std::uint64_t seq = 0;  // order of arrival, given by Worker::send
};

// One stop's answer, waited for by stop().
struct StopReply {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<base::Result<std::vector<float>>> value;
};

struct RecorderCommand {
  enum class Kind { start, stop, shutdown };
  Kind kind = Kind::start;
  std::shared_ptr<StopReply> reply;
  std::uint64_t from_seq = 0;  // a start records the audio that arrives from here on
};

// The detector, shared with the worker behind its own lock.
struct DetectorSlot {
  std::mutex mutex;
  std::unique_ptr<VoiceActivityDetector> detector;
};

struct AudioRecorder::Worker {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<AudioChunk> chunks;
  std::deque<RecorderCommand> commands;
  bool chunks_closed = false;  // the consumer has ended: the callback's sends fail from now on
  std::uint64_t next_seq = 0;
  // The worker's one report to open(): success or the error text; `abandoned` when open() gave up.
  std::optional<base::Status> init;
  bool abandoned = false;
  std::optional<std::string> failure;  // why the stream failed, once it has

  // Non-zero while a stop wants no more audio: the callback hands over the block in hand, then one end
  // marker for each value, so every stop gets its own even when two follow each other without audio between.
  std::atomic<std::uint64_t> stop_id{0};
  std::atomic<bool> failed{false};
  std::atomic<bool> closing{false};  // shut down or given up on: the callback hands nothing more over
  // Counts the blocks the consumer has taken, so that a stop can tell a slow worker from a stuck one.
  std::atomic<std::uint64_t> progress{0};

  // False when the consumer has ended.
  bool send(AudioChunk chunk);
  void command(RecorderCommand command);
  std::string failure_text();
};

// The worker thread's body: sets up the stream, reports to open(), then runs the consumer loop until
// the shutdown, and releases the stream.
void recorder_worker(std::shared_ptr<AudioRecorder::Worker> worker, std::shared_ptr<platform::AudioHost> host,
                     platform::DeviceInfo device, std::shared_ptr<DetectorSlot> detector,
                     std::shared_ptr<LevelCallback> levels, RecorderTimeouts timeouts);

inline const std::string kStreamFailedPrefix = "Microphone stream failed: ";

}  // namespace velmar::audio_toolkit
