/*
 * Runs one microphone stream from opening to release. The host's callback converts each block to
 * mono and queues it with Worker::send(); the Consumer loop on the worker thread takes blocks and
 * commands from queues under the same mutex, feeds the blocks to the level meter and the
 * resampler, and collects the frames of a recording. A stop is a handshake: the worker sets
 * stop_id, the callback answers with an end marker, and the worker takes the queued audio up to
 * that marker before it replies.
 */
#include <chrono>

#include "audio_toolkit/audio_visualiser.h"
#include "audio_toolkit/frame_resampler.h"
#include "audio_toolkit/input_config.h"
#include "audio_toolkit/recorder_worker.h"
#include "audio_toolkit/sample_convert.h"
#include "audio_toolkit/wav_file.h"
#include "base/log.h"

namespace velmar::audio_toolkit {
namespace {

constexpr std::chrono::milliseconds kFrameDuration{30};
constexpr size_t kBands = 16;
constexpr float kMinHz = 400.0f;
constexpr float kMaxHz = 4000.0f;

auto recorder_log() { return base::log::get("velmar_lib::audio_toolkit::audio::recorder"); }

// What the data callback keeps from call to call; owned by the stream's callbacks.
struct CallbackState {
  std::shared_ptr<AudioRecorder::Worker> worker;
  platform::SampleFormat format;
  std::uint16_t channels;
  std::vector<float> scratch;
  // The last stop answered with an end marker. Stop ids begin at 1, so 0 means none yet.
  std::uint64_t eos_sent_for = 0;
  bool send_failure_logged = false;

  void on_data(std::span<const std::byte> block) {
    if (worker->closing.load()) return;
    // Read once, so that the check, the block and the marker below all refer to the same stop even
    // if the worker changes stop_id meanwhile.
    const auto stop = worker->stop_id.load();
    if (stop != 0 && eos_sent_for == stop) return;  // after the end marker: the stop has its audio
    convert_to_mono(block, format, channels, scratch);
    // The block in hand when a stop is first seen was captured before it: it joins the recording, and the
    // end marker follows it.
    if (!worker->send({AudioChunk::Kind::samples, scratch}) && !send_failure_logged) {
      // Once per stream: the callback may go on running until the stream is released.
      send_failure_logged = true;
      recorder_log()->error("Failed to send samples");
    }
    if (stop != 0) {
      (void)worker->send({AudioChunk::Kind::end_of_stream, {}});
      eos_sent_for = stop;
    }
  }
};

// Keeps the first error as the reason; later ones are only logged. The text is stored before
// failed is set, so whoever sees the flag finds the reason, and the queued chunk wakes a stop that
// is waiting for audio.
void on_stream_error(AudioRecorder::Worker& worker, const std::string& error) {
  recorder_log()->error("Stream error: {}", error);
  {
    std::lock_guard guard(worker.mutex);
    if (!worker.failure) worker.failure = error;
  }
  worker.failed.store(true);
  (void)worker.send({AudioChunk::Kind::failed, {}});
}

// Appends one frame to out: whole without a detector, otherwise whatever samples the detector's
// decision holds, which may differ in number from the frame. Frames outside a recording return
// early, so the detector is not fed with them.
void handle_frame(std::span<const float> frame, bool recording, DetectorSlot* detector, std::vector<float>& out) {
  if (!recording) return;
  if (!detector || !detector->detector) {
    out.insert(out.end(), frame.begin(), frame.end());
    return;
  }
  std::lock_guard guard(detector->mutex);
  auto decision = detector->detector->push_frame(frame);
  if (!decision) {
    // A frame the detector fails on is kept whole rather than lost.
    out.insert(out.end(), frame.begin(), frame.end());
    return;
  }
  auto kept = decision.value().samples();
  out.insert(out.end(), kept.begin(), kept.end());
}

// The worker thread's loop and its recording state. collected_, recording_ and record_from_ are
// used only by the thread inside run() and need no lock; what the callback also touches lives in
// Worker.
class Consumer {
 public:
  Consumer(AudioRecorder::Worker& worker, FrameResampler resampler, AudioVisualiser visualiser, DetectorSlot* detector,
           LevelCallback* levels, RecorderTimeouts timeouts)
      : w_(worker),
        resampler_(std::move(resampler)),
        visualiser_(std::move(visualiser)),
        detector_(detector),
        levels_(levels),
        timeouts_(timeouts) {}

  void run() {
    for (;;) {
      std::optional<AudioChunk> chunk;
      std::deque<RecorderCommand> commands;
      {
        std::unique_lock lock(w_.mutex);
        // Bounded: commands are read even while the microphone delivers nothing.
        w_.wake.wait_for(lock, timeouts_.command_poll, [&] { return !w_.chunks.empty() || !w_.commands.empty(); });
        // The commands are taken out under the lock but carried out after it is released, because
        // stop() locks the same mutex again.
        commands.swap(w_.commands);
        // With commands waiting the audio stays queued for after them (a stop drains it into the recording).
        if (commands.empty() && !w_.chunks.empty()) {
          chunk = std::move(w_.chunks.front());
          w_.chunks.pop_front();
          w_.progress.fetch_add(1);
        }
      }
      // Commands before audio: what arrived after a start() returned belongs to that recording.
      for (auto& command : commands) {
        switch (command.kind) {
          case RecorderCommand::Kind::start:
            start(command.from_seq);
            break;
          case RecorderCommand::Kind::stop:
            stop(*command.reply);
            break;
          case RecorderCommand::Kind::shutdown:
            w_.closing.store(true);
            return;
        }
      }
      // An end marker or failure chunk met here, outside a stop, is dropped; stop() looks at the
      // failed flag itself.
      if (chunk && chunk->kind == AudioChunk::Kind::samples) take(*chunk);
    }
  }

 private:
  // Feeds the meter and the resampler whether or not a recording runs; handle_frame() discards the
  // frames that are not wanted. The choice is made per chunk: with record_from_ at 10, frames
  // completed by chunk 9 are dropped and those completed by chunk 10 are kept.
  void take(const AudioChunk& chunk) {
    if (auto levels = visualiser_.feed(chunk.samples); levels && levels_ && *levels_) (*levels_)(std::move(*levels));
    // Audio still queued from before the start is not part of the recording.
    const bool recording = recording_ && chunk.seq >= record_from_;
    resampler_.push(chunk.samples,
                    [&](std::span<const float> frame) { handle_frame(frame, recording, detector_, collected_); });
  }

  // Clears the collected samples, the meter and the detector, so nothing they hold from earlier
  // audio enters this recording. from_seq was the next free number when the command was queued, so
  // blocks already waiting then have lower numbers and stay out.
  void start(std::uint64_t from_seq) {
    record_from_ = from_seq;
    w_.stop_id.store(0);
    collected_.clear();
    recording_ = true;
    visualiser_.reset();
    if (detector_ && detector_->detector) {
      std::lock_guard guard(detector_->mutex);
      detector_->detector->reset();
    }
  }

  // Ends the recording in a fixed order: ask the callback to finish, take the audio up to its
  // marker, flush the resampler, then answer.
  void stop(StopReply& reply) {
    recording_ = false;
    w_.stop_id.store(++stops_);
    auto keep = [&](std::span<const float> frame) { handle_frame(frame, true, detector_, collected_); };
    // The audio already on its way belongs to the recording: wait for the callback's end marker.
    while (!w_.failed.load()) {
      std::optional<AudioChunk> chunk;
      {
        std::unique_lock lock(w_.mutex);
        // The timeout applies to each wait for a chunk, not to the whole stop, so a long queue is
        // still worked through in full; it can expire only while the queue is empty.
        w_.wake.wait_for(lock, timeouts_.end_of_stream, [&] { return !w_.chunks.empty(); });
        if (!w_.chunks.empty()) {
          chunk = std::move(w_.chunks.front());
          w_.chunks.pop_front();
          w_.progress.fetch_add(1);
        }
      }
      if (!chunk) {
        recorder_log()->warn("Timed out waiting for EndOfStream from audio callback");
        break;
      }
      // An end marker and a failure both end the audio; a failure becomes the error answer further
      // down.
      if (chunk->kind != AudioChunk::Kind::samples) break;
      resampler_.push(chunk->samples, keep);
    }
    // Done after a timeout or a failure as well, so that the resampler holds no samples of this
    // recording when the next one begins.
    resampler_.flush(keep);
    base::Result<std::vector<float>> answer = std::move(collected_);
    collected_ = {};
    // Checked after the queue was taken, so a failure that came during the stop counts too; the
    // error then replaces the collected audio.
    if (w_.failed.load()) answer = base::err(kStreamFailedPrefix + w_.failure_text());
    // The callback sends again before stop() returns: nothing that follows the stop is dropped.
    w_.stop_id.store(0);
    {
      // The value is set under the reply's own lock before the notification, so a waiter that
      // tests it under that lock cannot miss it.
      std::lock_guard guard(reply.mutex);
      reply.value = std::move(answer);
    }
    reply.ready.notify_all();
  }

  AudioRecorder::Worker& w_;
  FrameResampler resampler_;
  AudioVisualiser visualiser_;
  DetectorSlot* detector_;
  LevelCallback* levels_;
  RecorderTimeouts timeouts_;
  std::vector<float> collected_;
  bool recording_ = false;
  std::uint64_t record_from_ = 0;
  std::uint64_t stops_ = 0;
};

void report(AudioRecorder::Worker& worker, base::Status status) {
  {
    std::lock_guard guard(worker.mutex);
    worker.init = std::move(status);
  }
  worker.wake.notify_all();
}

std::string device_label(const platform::DeviceInfo& device) { return "\"" + device.name.value_or(device.id) + "\""; }

// Host kinds other than these two become kRecorderOther; the message still carries the host's
// text.
RecorderErrorKind recorder_kind(base::ErrorKind host_kind) {
  if (host_kind == platform::kAudioNoDevice) return kNoInputDevice;
  if (host_kind == platform::kAudioAccessDenied) return kPermissionDenied;
  return kRecorderOther;
}

}  // namespace

// The number is given under the lock that guards the push, so the order in the queue and the order
// of seq agree. A refused chunk uses up no number.
bool AudioRecorder::Worker::send(AudioChunk chunk) {
  {
    std::lock_guard guard(mutex);
    if (chunks_closed) return false;
    chunk.seq = next_seq++;
    chunks.push_back(std::move(chunk));
  }
  wake.notify_all();
  return true;
}

// from_seq is read under the lock that send() numbers blocks with. If blocks 0 to 6 have been
// sent, a start gets 7 and records from block 7 on. The other kinds get a value too, but the
// consumer does not read it.
void AudioRecorder::Worker::command(RecorderCommand cmd) {
  {
    std::lock_guard guard(mutex);
    cmd.from_seq = next_seq;
    commands.push_back(std::move(cmd));
  }
  wake.notify_all();
}

std::string AudioRecorder::Worker::failure_text() {
  std::lock_guard guard(mutex);
  return failure.value_or("unknown error");
}

// Every setup step that fails reports its error and returns; success is reported only once play()
// has worked. The consumer loop then holds this thread until a shutdown command.
void recorder_worker(std::shared_ptr<AudioRecorder::Worker> worker, std::shared_ptr<platform::AudioHost> host,
                     platform::DeviceInfo device, std::shared_ptr<DetectorSlot> detector,
                     std::shared_ptr<LevelCallback> levels, RecorderTimeouts timeouts) {
  // The host's error after the step that met it, of the recorder's kind for the one the host gave it.
  auto fail = [&](const std::string& step, const base::Error& error) {
    const std::string text = step + error.message;
    recorder_log()->error("{}", text);
    report(*worker, base::err(text, recorder_kind(error.kind)));
  };
  auto config = choose_input_config(*host, device);
  if (!config) return fail("Failed to fetch preferred config: ", config.failure());
  const auto chosen = config.value();
  recorder_log()->info("Using device: {}\nSample rate: {}\nChannels: {}\nFormat: {}", device_label(device),
                       chosen.sample_rate, chosen.channels, platform::to_text(chosen.format));
  if (!is_capture_format(chosen.format))
    return fail("Unsupported sample format: ", base::err(platform::to_text(chosen.format)));
  auto resampler = FrameResampler::create(chosen.sample_rate, kRecordingSampleRate, kFrameDuration);
  if (!resampler) return fail("Failed to build input stream: ", base::err(resampler.error()));

  // The data callback shares ownership of this state, so it lives as long as the host keeps the
  // callback. It is filled in before the stream is built, as blocks may arrive from then on.
  auto state = std::make_shared<CallbackState>();
  state->worker = worker;
  state->format = chosen.format;
  state->channels = chosen.channels;
  platform::CaptureCallbacks callbacks;
  callbacks.data = [state](std::span<const std::byte> block) { state->on_data(block); };
  callbacks.error = [worker](const std::string& error) { on_stream_error(*worker, error); };
  auto stream = host->build_input_stream(device, chosen, std::move(callbacks));
  if (!stream) return fail("Failed to build input stream: ", stream.failure());
  if (auto played = stream.value()->play(); !played) {
    // The stream is released before the report, so it is gone by the time the failure is known.
    stream.value().reset();
    return fail("Failed to start microphone stream: ", played.failure());
  }
  report(*worker, base::ok_status());
  bool abandoned;
  {
    // Read after the report, under the same lock: if open() has given up by now, the loop is
    // skipped and the stream goes straight to its release below.
    std::lock_guard guard(worker->mutex);
    abandoned = worker->abandoned;
  }
  if (!abandoned) {
    Consumer consumer(
        *worker, std::move(resampler).value(),
        AudioVisualiser(chosen.sample_rate, level_window_size(chosen.sample_rate), kBands, kMinHz, kMaxHz),
        detector.get(), levels.get(), timeouts);
    consumer.run();
  }
  {
    // Closing the queue makes send() refuse, so a callback that still runs cannot fill it again.
    // The lock is let go before the stream is released; a callback waiting for it could otherwise
    // hold up that release for good.
    std::lock_guard guard(worker->mutex);
    worker->chunks_closed = true;
    worker->chunks.clear();
  }
  stream.value().reset();
}

}  // namespace velmar::audio_toolkit
