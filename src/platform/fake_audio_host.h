#pragma once
// An audio host for tests: devices, configurations and failures as the test sets them, capture streams
// that deliver what the test queues (or silence) from a thread of their own, and an output mute that
// remembers every change, and playback streams that pull blocks from their own thread and keep what they
// played.
#include "platform/audio_host.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

class FakeAudioHost final : public AudioHost {
 public:
  struct Input {
    DeviceInfo info;
    StreamConfig default_config;
    std::vector<ConfigRange> ranges;
    // Failures as the host reports them, with their kinds (AudioErrorKind).
    std::optional<base::Error> config_error;
    std::optional<base::Error> ranges_error;
    std::optional<base::Error> build_error;
    std::optional<base::Error> play_error;
  };

  // A mono F32 16 kHz input named `name`, accepting exactly that.
  static Input simple_input(const std::string& name);

  FakeAudioHost() = default;
  ~FakeAudioHost() override;

  // --- what the test sets ---
  void set_inputs(std::vector<Input> inputs, std::optional<std::size_t> default_index = 0);
  void set_list_error(std::optional<base::Error> error);
  void set_outputs(std::vector<DeviceInfo> outputs);
  void set_default_output(std::optional<std::string> id);
  void set_mute_error(std::optional<std::string> error);
  void set_output_muted(const std::string& id, bool muted);
  // While a stream plays, one block is delivered every `period` from the stream's thread: the next queued
  // block, else `silence_bytes` zero bytes. A zero period delivers nothing by itself.
  void set_feed(std::chrono::milliseconds period, std::size_t silence_bytes);
  void queue_block(std::vector<std::byte> block);
  // Blocks a stream's play() until hold_play(false) (an open that hangs).
  void hold_play(bool hold);
  // play() hands the next queued block to the stream itself before it returns (a device with audio ready
  // the moment it starts).
  void deliver_on_play(bool deliver);
  // Runs when a stream is being released, before its callbacks are dropped (it can still deliver).
  void on_release(std::function<void()> hook);

  // Playback: the configuration every output device reports, an error from opening an output stream, and
  // holding an output stream's play() until hold_output_open(false) (an output that hangs while opening).
  void set_output_config(StreamConfig config);
  void set_output_open_error(std::optional<std::string> error);
  void hold_output_open(bool hold);
  // Each playing output stream asks for `frames` frames every `period`.
  void set_output_pace(std::chrono::milliseconds period, std::size_t frames);

  // --- what the test reads or does to the running stream ---
  bool output_muted(const std::string& id) const;
  std::size_t mute_calls() const;
  std::size_t streams_built() const;
  std::size_t streams_open() const;
  std::optional<std::string> last_device_id() const;
  std::optional<StreamConfig> last_config() const;
  // Calls the playing stream's data callback now, on the caller's thread; false without a playing stream.
  bool deliver(std::vector<std::byte> block);
  // Reports the playing stream as failed (the server went away).
  bool fail_stream(const std::string& error);
  // Waits until `count` blocks have been delivered in total (the feed included), at most `limit`.
  bool wait_delivered(std::size_t count, std::chrono::milliseconds limit) const;
  std::size_t delivered() const;
  // Playback: streams built, still open and closed, the device of the last one, and every sample played so far.
  std::size_t output_streams_built() const;
  std::size_t output_streams_open() const;
  std::size_t output_streams_closed() const;
  std::optional<std::string> last_output_device_id() const;
  std::vector<float> played() const;
  // Reports every playing output stream as failed (the server went away); false without one.
  bool fail_outputs(const std::string& error);
  // Waits until at least `samples` samples have been played, at most `limit`.
  bool wait_played(std::size_t samples, std::chrono::milliseconds limit) const;

  // --- AudioHost ---
  base::Result<std::vector<DeviceInfo>> input_devices() override;
  base::Result<std::vector<DeviceInfo>> output_devices() override;
  std::optional<DeviceInfo> default_input_device() override;
  base::Result<StreamConfig> default_input_config(const DeviceInfo& device) override;
  base::Result<std::vector<ConfigRange>> supported_input_configs(const DeviceInfo& device) override;
  base::Result<std::unique_ptr<CaptureStream>> build_input_stream(const DeviceInfo& device, const StreamConfig& config,
                                                                  CaptureCallbacks callbacks) override;
  std::optional<DeviceInfo> default_output_device() override;
  base::Result<StreamConfig> default_output_config(const DeviceInfo& device) override;
  base::Result<std::unique_ptr<PlaybackStream>> build_output_stream(const DeviceInfo& device,
                                                                    const StreamConfig& config,
                                                                    PlaybackCallbacks callbacks) override;
  base::Result<OutputMute> default_output_mute() override;
  base::Status set_output_mute(const std::string& device_id, bool muted) override;

  class Stream;
  class Output;

 private:
  friend class Stream;
  friend class Output;
  const Input* find_input(const std::string& id) const;
  void feed(Stream& stream);
  void stream_ended(Stream* stream);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Input> inputs_;
  std::optional<std::size_t> default_input_;
  std::optional<base::Error> list_error_;
  std::vector<DeviceInfo> outputs_;
  std::optional<std::string> default_output_;
  std::optional<std::string> mute_error_;
  std::map<std::string, bool> muted_;
  std::size_t mute_calls_ = 0;
  std::chrono::milliseconds feed_period_{0};
  std::size_t silence_bytes_ = 0;
  std::deque<std::vector<std::byte>> queued_;
  bool hold_play_ = false;
  bool deliver_on_play_ = false;
  std::function<void()> release_hook_;
  std::size_t built_ = 0;
  std::size_t delivered_ = 0;
  std::vector<Stream*> playing_;
  std::size_t open_ = 0;
  std::optional<std::string> last_device_;
  std::optional<StreamConfig> last_config_;
  StreamConfig output_config_{2, 48000, SampleFormat::F32};
  std::optional<std::string> output_open_error_;
  bool hold_output_ = false;
  std::chrono::milliseconds output_period_{1};
  std::size_t output_frames_ = 480;
  std::size_t output_built_ = 0;
  std::size_t output_open_ = 0;
  std::size_t output_closed_ = 0;
  std::optional<std::string> last_output_device_;
  std::vector<float> played_;
  std::vector<Output*> outputs_playing_;
};

}  // namespace platform
