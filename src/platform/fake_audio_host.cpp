/*
 * Simulates audio devices in memory for tests: setters script what the device queries and stream
 * builds answer, and counters and wait functions report what happened. A capture stream gets its
 * blocks from deliver() or from its own feeder thread, while a playback stream pulls samples on
 * its own thread and appends them to the host's record. That shared state sits behind the host's
 * mutex_. Where a stream's lock is needed too, the host's is taken first, and a stream's thread is
 * joined with neither held, because both kinds of thread take the host's lock.
 */
#include "platform/fake_audio_host.h"

#include "base/thread_name.h"

#include <algorithm>

namespace platform {

// Data and error callbacks run under the host's lock and then this stream's, so a callback must
// neither call the host nor destroy the stream: the thread would wait for itself.
class FakeAudioHost::Stream final : public CaptureStream {
 public:
  Stream(FakeAudioHost& host, CaptureCallbacks callbacks, std::optional<base::Error> play_error)
      : host_(host), callbacks_(std::move(callbacks)), play_error_(std::move(play_error)) {}

  ~Stream() override {
    std::function<void()> hook;
    {
      std::lock_guard guard(host_.mutex_);
      hook = host_.release_hook_;
    }
    // Runs with no lock held and the callbacks still in place, so the hook may call the host, even
    // to deliver() one last block. It runs for a stream that never played as well.
    if (hook) hook();
    {
      std::lock_guard guard(mutex_);
      stopping_ = true;
      // Taking the lock waits out a callback in progress. From here on call_data() and
      // call_error() find nothing to call, though the host may list the stream until
      // stream_ended().
      callbacks_ = {};
    }
    wake_.notify_all();
    if (feeder_.joinable()) feeder_.join();
    host_.stream_ended(this);
  }

  base::Status play() override {
    {
      std::unique_lock lock(host_.mutex_);
      host_.changed_.wait(lock, [&] { return !host_.hold_play_; });
      // A scripted failure leaves before anything is counted or started, so the destructor then
      // has no thread to join and no entry to remove.
      if (play_error_) return *play_error_;
      host_.playing_.push_back(this);
      ++host_.open_;
      playing_ = true;
      // The block reaches the callback before play() returns and before the feeder exists. With
      // two blocks queued, the first goes out here and the second waits for the feeder.
      if (host_.deliver_on_play_ && !host_.queued_.empty()) {
        auto block = std::move(host_.queued_.front());
        host_.queued_.pop_front();
        ++host_.delivered_;
        call_data(block);
      }
    }
    host_.changed_.notify_all();
    feeder_ = std::thread([this] { feed(); });
    return base::ok_status();
  }

  void call_data(const std::vector<std::byte>& block) {
    std::lock_guard guard(mutex_);
    if (callbacks_.data) callbacks_.data(block);
  }

  void call_error(const std::string& error) {
    std::lock_guard guard(mutex_);
    if (callbacks_.error) callbacks_.error(error);
  }

  bool playing() const { return playing_; }

 private:
  void feed() {
    base::name_this_thread("fake-feeder");
    for (;;) {
      std::chrono::milliseconds period;
      {
        std::lock_guard guard(host_.mutex_);
        period = host_.feed_period_;
      }
      {
        std::unique_lock lock(mutex_);
        // Period 0 means no feeding, but the thread still looks every 5 ms whether feeding was
        // turned on.
        auto wait = period.count() > 0 ? period : std::chrono::milliseconds(5);
        wake_.wait_for(lock, wait, [&] { return stopping_; });
        if (stopping_) return;
      }
      if (period.count() == 0) continue;
      host_.feed(*this);
    }
  }

  FakeAudioHost& host_;
  std::mutex mutex_;
  std::condition_variable wake_;
  CaptureCallbacks callbacks_;
  std::optional<base::Error> play_error_;
  bool stopping_ = false;
  bool playing_ = false;
  std::thread feeder_;
};

// Pulls the mix from its own thread at the host's pace and hands what it played to the host.
class FakeAudioHost::Output final : public PlaybackStream {
 public:
  Output(FakeAudioHost& host, std::uint16_t channels, PlaybackCallbacks callbacks)
      : host_(host), channels_(channels), callbacks_(std::move(callbacks)) {}

  ~Output() override {
    {
      std::lock_guard guard(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (puller_.joinable()) puller_.join();
    if (playing_) {
      std::lock_guard guard(host_.mutex_);
      --host_.output_open_;
      ++host_.output_closed_;
      std::erase(host_.outputs_playing_, this);
    }
  }

  base::Status play() override {
    {
      std::unique_lock lock(host_.mutex_);
      host_.changed_.wait(lock, [&] { return !host_.hold_output_; });
      ++host_.output_open_;
      host_.outputs_playing_.push_back(this);
      playing_ = true;
    }
    puller_ = std::thread([this] { pull(); });
    return base::ok_status();
  }

 private:
  void pull() {
    base::name_this_thread("fake-puller");
    std::vector<float> block;
    for (;;) {
      std::chrono::milliseconds period;
      std::size_t frames;
      {
        std::lock_guard guard(host_.mutex_);
        period = host_.output_period_;
        frames = host_.output_frames_;
      }
      {
        std::unique_lock lock(mutex_);
        // A period of zero doesn't pause as it does for the feeder: the wait ends at once and
        // blocks are pulled back to back.
        wake_.wait_for(lock, period, [&] { return stopping_; });
        if (stopping_) return;
      }
      block.assign(frames * channels_, 1e9f);  // a fill that skips samples shows up in the test
      // Called without a lock, so fill may call the host, which the capture callbacks may not.
      // With 480 frames and 2 channels it gets 960 samples to write.
      if (callbacks_.fill) callbacks_.fill(block);
      {
        std::lock_guard guard(host_.mutex_);
        host_.played_.insert(host_.played_.end(), block.begin(), block.end());
      }
      host_.changed_.notify_all();
    }
  }

  // fail_outputs() reads callbacks_ directly; they don't change after construction, so it needs no
  // lock of the stream.
  friend class FakeAudioHost;
  FakeAudioHost& host_;
  std::uint16_t channels_;
  PlaybackCallbacks callbacks_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool playing_ = false;
  std::thread puller_;
};

FakeAudioHost::Input FakeAudioHost::simple_input(const std::string& name) {
  Input input;
  input.info = {name, name};
  input.default_config = {1, 16000, SampleFormat::F32};
  input.ranges = {{1, 16000, 16000, SampleFormat::F32}};
  return input;
}

// Streams keep a plain reference to the host and lock its mutex while they are destroyed, so they
// all have to be gone before the host is.
FakeAudioHost::~FakeAudioHost() = default;

// An index past the end, or none, reads as no default device. Streams already built keep running
// after their input is removed.
void FakeAudioHost::set_inputs(std::vector<Input> inputs, std::optional<std::size_t> default_index) {
  std::lock_guard guard(mutex_);
  inputs_ = std::move(inputs);
  default_input_ = default_index;
}

void FakeAudioHost::set_list_error(std::optional<base::Error> error) {
  std::lock_guard guard(mutex_);
  list_error_ = std::move(error);
}

void FakeAudioHost::set_outputs(std::vector<DeviceInfo> outputs) {
  std::lock_guard guard(mutex_);
  outputs_ = std::move(outputs);
}

void FakeAudioHost::set_default_output(std::optional<std::string> id) {
  std::lock_guard guard(mutex_);
  default_output_ = std::move(id);
}

// Fails default_output_mute() and set_output_mute(); set_output_muted() and output_muted() go
// straight to the stored state.
void FakeAudioHost::set_mute_error(std::optional<std::string> error) {
  std::lock_guard guard(mutex_);
  mute_error_ = std::move(error);
}

void FakeAudioHost::set_output_muted(const std::string& id, bool muted) {
  std::lock_guard guard(mutex_);
  muted_[id] = muted;
}

void FakeAudioHost::set_feed(std::chrono::milliseconds period, std::size_t silence_bytes) {
  std::lock_guard guard(mutex_);
  feed_period_ = period;
  silence_bytes_ = silence_bytes;
}

// Taken first in, first out by a feeder or by a play() with deliver_on_play() set; deliver()
// passes the queue by.
void FakeAudioHost::queue_block(std::vector<std::byte> block) {
  std::lock_guard guard(mutex_);
  queued_.push_back(std::move(block));
}

void FakeAudioHost::hold_play(bool hold) {
  {
    std::lock_guard guard(mutex_);
    hold_play_ = hold;
  }
  changed_.notify_all();
}

void FakeAudioHost::deliver_on_play(bool deliver) {
  std::lock_guard guard(mutex_);
  deliver_on_play_ = deliver;
}

void FakeAudioHost::on_release(std::function<void()> hook) {
  std::lock_guard guard(mutex_);
  release_hook_ = std::move(hook);
}

void FakeAudioHost::set_output_config(StreamConfig config) {
  std::lock_guard guard(mutex_);
  output_config_ = config;
}

void FakeAudioHost::set_output_open_error(std::optional<std::string> error) {
  std::lock_guard guard(mutex_);
  output_open_error_ = std::move(error);
}

// What waits is the stream's play(), not build_output_stream(): while held, a stream counts as
// built but not as open.
void FakeAudioHost::hold_output_open(bool hold) {
  {
    std::lock_guard guard(mutex_);
    hold_output_ = hold;
  }
  changed_.notify_all();
}

void FakeAudioHost::set_output_pace(std::chrono::milliseconds period, std::size_t frames) {
  std::lock_guard guard(mutex_);
  output_period_ = period;
  output_frames_ = frames;
}

std::size_t FakeAudioHost::output_streams_built() const {
  std::lock_guard guard(mutex_);
  return output_built_;
}

std::size_t FakeAudioHost::output_streams_open() const {
  std::lock_guard guard(mutex_);
  return output_open_;
}

std::size_t FakeAudioHost::output_streams_closed() const {
  std::lock_guard guard(mutex_);
  return output_closed_;
}

std::optional<std::string> FakeAudioHost::last_output_device_id() const {
  std::lock_guard guard(mutex_);
  return last_output_device_;
}

std::vector<float> FakeAudioHost::played() const {
  std::lock_guard guard(mutex_);
  return played_;
}

bool FakeAudioHost::fail_outputs(const std::string& error) {
  std::lock_guard guard(mutex_);
  // The lock keeps each stream in the list, and so alive, during its callback. Streams stay listed
  // afterwards, so a second call reports the error again.
  for (auto* output : outputs_playing_)
    if (output->callbacks_.error) output->callbacks_.error(error);
  return !outputs_playing_.empty();
}

// Counts samples since the host was made, not frames: 10 frames of stereo are 20.
bool FakeAudioHost::wait_played(std::size_t samples, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return played_.size() >= samples; });
}

bool FakeAudioHost::output_muted(const std::string& id) const {
  std::lock_guard guard(mutex_);
  auto it = muted_.find(id);
  return it != muted_.end() && it->second;
}

std::size_t FakeAudioHost::mute_calls() const {
  std::lock_guard guard(mutex_);
  return mute_calls_;
}

std::size_t FakeAudioHost::streams_built() const {
  std::lock_guard guard(mutex_);
  return built_;
}

std::size_t FakeAudioHost::streams_open() const {
  std::lock_guard guard(mutex_);
  return open_;
}

std::optional<std::string> FakeAudioHost::last_device_id() const {
  std::lock_guard guard(mutex_);
  return last_device_;
}

std::optional<StreamConfig> FakeAudioHost::last_config() const {
  std::lock_guard guard(mutex_);
  return last_config_;
}

// Both hold the host's lock across the call: a stream leaves `playing_` only under it, so it stays alive.
bool FakeAudioHost::deliver(std::vector<std::byte> block) {
  {
    std::lock_guard guard(mutex_);
    if (playing_.empty()) return false;
    ++delivered_;
    // With several streams playing, the one that started last gets the block. Though counted
    // first, a block is seen by wait_delivered() only after the callback has returned, since both
    // need the lock.
    playing_.back()->call_data(block);
  }
  changed_.notify_all();
  return true;
}

bool FakeAudioHost::fail_stream(const std::string& error) {
  std::lock_guard guard(mutex_);
  if (playing_.empty()) return false;
  playing_.back()->call_error(error);
  return true;
}

// Counts from the host's creation over deliver(), the feeders and play(), so to await one more
// block pass delivered() + 1.
bool FakeAudioHost::wait_delivered(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return delivered_ >= count; });
}

std::size_t FakeAudioHost::delivered() const {
  std::lock_guard guard(mutex_);
  return delivered_;
}

// Under the host's lock, like deliver(): once set_feed(0) has returned no fed block is still on its way.
void FakeAudioHost::feed(Stream& stream) {
  {
    std::lock_guard guard(mutex_);
    // Checked again because the feeder read its period before its wait, and feeding may have been
    // turned off meanwhile.
    if (feed_period_.count() == 0) return;
    std::vector<std::byte> block;
    if (!queued_.empty()) {
      block = std::move(queued_.front());
      queued_.pop_front();
    } else {
      block.assign(silence_bytes_, std::byte{0});
    }
    ++delivered_;
    stream.call_data(block);
  }
  changed_.notify_all();
}

void FakeAudioHost::stream_ended(Stream* stream) {
  std::lock_guard guard(mutex_);
  auto it = std::find(playing_.begin(), playing_.end(), stream);
  // Absent when play() was never called or failed; open_ wasn't raised then and mustn't drop.
  if (it != playing_.end()) {
    playing_.erase(it);
    --open_;
  }
}

// The caller holds mutex_ and copies what it needs before letting go: the pointer leads into
// inputs_, which set_inputs() replaces.
const FakeAudioHost::Input* FakeAudioHost::find_input(const std::string& id) const {
  for (const auto& input : inputs_)
    if (input.info.id == id) return &input;
  return nullptr;
}

base::Result<std::vector<DeviceInfo>> FakeAudioHost::input_devices() {
  std::lock_guard guard(mutex_);
  if (list_error_) return *list_error_;
  std::vector<DeviceInfo> out;
  for (const auto& input : inputs_) out.push_back(input.info);
  return out;
}

base::Result<std::vector<DeviceInfo>> FakeAudioHost::output_devices() {
  std::lock_guard guard(mutex_);
  if (list_error_) return *list_error_;
  return outputs_;
}

std::optional<DeviceInfo> FakeAudioHost::default_input_device() {
  std::lock_guard guard(mutex_);
  if (!default_input_ || *default_input_ >= inputs_.size()) return std::nullopt;
  return inputs_[*default_input_].info;
}

base::Result<StreamConfig> FakeAudioHost::default_input_config(const DeviceInfo& device) {
  std::lock_guard guard(mutex_);
  const Input* input = find_input(device.id);
  if (!input) return base::err("device gone: " + device.id, kAudioNoDevice);
  if (input->config_error) return *input->config_error;
  return input->default_config;
}

base::Result<std::vector<ConfigRange>> FakeAudioHost::supported_input_configs(const DeviceInfo& device) {
  std::lock_guard guard(mutex_);
  const Input* input = find_input(device.id);
  if (!input) return base::err("device gone: " + device.id, kAudioNoDevice);
  if (input->ranges_error) return *input->ranges_error;
  return input->ranges;
}

base::Result<std::unique_ptr<CaptureStream>> FakeAudioHost::build_input_stream(const DeviceInfo& device,
                                                                               const StreamConfig& config,
                                                                               CaptureCallbacks callbacks) {
  std::optional<base::Error> play_error;
  {
    std::lock_guard guard(mutex_);
    const Input* input = find_input(device.id);
    if (!input) return base::err("device gone: " + device.id, kAudioNoDevice);
    if (input->build_error) return *input->build_error;
    // Copied into the stream, so a later set_inputs() does not change how its play() ends. The
    // configuration is recorded without a check against the input's ranges.
    play_error = input->play_error;
    ++built_;
    last_device_ = device.id;
    last_config_ = config;
  }
  return std::unique_ptr<CaptureStream>(new Stream(*this, std::move(callbacks), std::move(play_error)));
}

std::optional<DeviceInfo> FakeAudioHost::default_output_device() {
  std::lock_guard guard(mutex_);
  if (!default_output_) return std::nullopt;
  for (const auto& output : outputs_)
    if (output.id == *default_output_) return output;
  // A default id missing from the list still yields a device, with nothing but its id known.
  return DeviceInfo{*default_output_, std::nullopt};
}

base::Result<StreamConfig> FakeAudioHost::default_output_config(const DeviceInfo&) {
  std::lock_guard guard(mutex_);
  return output_config_;
}

base::Result<std::unique_ptr<PlaybackStream>> FakeAudioHost::build_output_stream(const DeviceInfo& device,
                                                                                 const StreamConfig& config,
                                                                                 PlaybackCallbacks callbacks) {
  {
    std::lock_guard guard(mutex_);
    if (output_open_error_) return base::err(*output_open_error_);
    ++output_built_;
    last_output_device_ = device.id;
  }
  // Just the channel count matters to the stream; its pace comes from set_output_pace(), whatever
  // the configuration asks for.
  return std::unique_ptr<PlaybackStream>(new Output(*this, config.channels, std::move(callbacks)));
}

base::Result<OutputMute> FakeAudioHost::default_output_mute() {
  std::lock_guard guard(mutex_);
  if (mute_error_) return base::err(*mute_error_);
  if (!default_output_) return base::err("no output device");
  // An id whose mute state was never set gets an entry here, which starts as false: not muted.
  return OutputMute{*default_output_, muted_[*default_output_]};
}

base::Status FakeAudioHost::set_output_mute(const std::string& device_id, bool muted) {
  std::lock_guard guard(mutex_);
  // Counted ahead of the error check, so refused attempts show in mute_calls() as well.
  ++mute_calls_;
  if (mute_error_) return base::err(*mute_error_);
  muted_[device_id] = muted;
  return base::ok_status();
}

}  // namespace platform
