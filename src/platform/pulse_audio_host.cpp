/*
 * Lists, describes, mutes and opens the sources and sinks of a PulseAudio server by making the
 * library's asynchronous calls look synchronous. A call takes the main loop's lock, makes sure of
 * a ready context, issues a request and sleeps; the callback on the loop's thread fills a query
 * struct on the caller's stack, sets its done flag and signals the loop. Streams share the
 * connection and exchange samples through callbacks on that same thread. Because the loop's thread
 * has to run the callbacks that end a wait, the blocking calls must come from another thread,
 * never from inside a callback.
 */
#include "platform/pulse_audio_host.h"

#include <pulse/pulseaudio.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kNoLoop = "the sound server's event loop could not be started";
constexpr const char* kNotConnected = "could not connect to the sound server: ";

// Capture fragments of about this length: the server's default is about two seconds.
constexpr std::chrono::milliseconds kFragment{20};
// Playback buffer: short, so that a sound added to the mix is heard within a few tens of milliseconds.
constexpr std::chrono::milliseconds kPlaybackBuffer{40};
// The least amount the server should ask for at a time: a quarter of the playback buffer, so
// refills come in small steps.
constexpr std::chrono::milliseconds kPlaybackRequest{10};

// The kind of a PulseAudio error code: a refusal of this client (its credentials or its rights), or a name
// that the server does not know.
AudioErrorKind kind_of(int code) {
  switch (code) {
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY:
      return kAudioAccessDenied;
    case PA_ERR_NOENTITY:
      return kAudioNoDevice;
    default:
      return kAudioOther;
  }
}

// Null and empty text both count as no description, so callers see an absent name rather than a
// blank one.
std::optional<std::string> description_of(const char* description) {
  if (!description || !*description) return std::nullopt;
  return std::string(description);
}

// Both 24-bit layouts, packed in three bytes and padded to four, map to I24. Formats outside this
// list, the big-endian ones among them, give nullopt, and default_input_config then reports
// floats.
std::optional<SampleFormat> from_pulse(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_U8:
      return SampleFormat::U8;
    case PA_SAMPLE_S16LE:
      return SampleFormat::I16;
    case PA_SAMPLE_S32LE:
      return SampleFormat::I32;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24_32LE:
      return SampleFormat::I24;
    case PA_SAMPLE_FLOAT32LE:
      return SampleFormat::F32;
    default:
      return std::nullopt;
  }
}

// I24 has no counterpart here, so build_input_stream turns it down before it touches the server,
// and supported_input_configs does not offer it.
std::optional<pa_sample_format_t> to_pulse(SampleFormat format) {
  switch (format) {
    case SampleFormat::U8:
      return PA_SAMPLE_U8;
    case SampleFormat::I16:
      return PA_SAMPLE_S16LE;
    case SampleFormat::I32:
      return PA_SAMPLE_S32LE;
    case SampleFormat::F32:
      return PA_SAMPLE_FLOAT32LE;
    default:
      return std::nullopt;
  }
}

}  // namespace

// The threaded main loop and the current context. Every member is used with the loop's lock held.
struct PulseAudioHost::Connection {
  // Null when the loop could not be created or started. It has to be checked before a Lock is
  // made, because Lock hands the pointer straight to the library.
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  std::string client_name;
  std::chrono::milliseconds timeout;

  Connection(std::string name, std::chrono::milliseconds wait) : client_name(std::move(name)), timeout(wait) {
    loop = pa_threaded_mainloop_new();
    if (loop) pa_threaded_mainloop_set_name(loop, "pulse-loop");
    if (loop && pa_threaded_mainloop_start(loop) < 0) {
      pa_threaded_mainloop_free(loop);
      loop = nullptr;
    }
  }

  ~Connection() {
    if (!loop) return;
    pa_threaded_mainloop_lock(loop);
    drop_context();
    // The lock must be released before the stop, which joins the loop's thread: that thread needs
    // the lock to finish its current round, so holding it here would deadlock.
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }

  // Holds the loop's lock for a scope. pa_threaded_mainloop_wait gives the lock up while it
  // sleeps, which is what lets callbacks run during a request, so state read before a wait may
  // have changed after it.
  class Lock {
   public:
    explicit Lock(pa_threaded_mainloop* l) : l_(l) { pa_threaded_mainloop_lock(l_); }
    ~Lock() { pa_threaded_mainloop_unlock(l_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* l_;
  };

  // Only wakes the waiter, which then checks its condition and the deadline itself.
  static void signal_loop(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
  }

  // Waits (lock held) until `ready` holds or `deadline` passes; the loop is woken at the deadline so no
  // wait outlives it.
  bool wait_until(Clock::time_point deadline, const std::function<bool()>& ready) {
    // A signal may come from any callback on this loop, a stream's state change for example, so
    // waking proves nothing and the condition is tested again each time. It is tested before the
    // deadline, so an answer that arrives at the last moment still counts.
    while (!ready()) {
      auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) return false;
      timeval when{};
      // The loop's timers take wall-clock time while the deadline is on the steady clock, so the
      // time left is converted anew each round. The extra 1000 microseconds make the timer fire
      // just past the deadline: with 250 ms left it is set 251 ms ahead, and the next check finds
      // no time left instead of sleeping again for a sliver.
      gettimeofday(&when, nullptr);
      pa_timeval_add(&when, std::chrono::duration_cast<std::chrono::microseconds>(left).count() + 1000);
      pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
      pa_time_event* timer = api->time_new(api, &when, &signal_loop, loop);
      pa_threaded_mainloop_wait(loop);
      api->time_free(timer);
    }
    return true;
  }

  // The connection's last error, after `step`, of the kind its code tells.
  base::Error context_error(const std::string& step = {}) const {
    if (!context) return base::err(step + "not connected to the sound server");
    const int code = pa_context_errno(context);
    return base::err(step + pa_strerror(code), kind_of(code));
  }

  // Needs the lock. The callback is removed first so that the disconnect does not signal the loop,
  // and the null at the end makes a second call harmless and tells connect to start afresh.
  // Streams belong to the context they were made on and do not move to the next one.
  void drop_context() {
    if (!context) return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }

  static void on_context_state(pa_context*, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
  }

  // A ready context (lock held): the current one, or a new connection when there is none or the server
  // went away since.
  base::Status connect() {
    if (!loop) return base::err(kNoLoop);
    if (context && pa_context_get_state(context) == PA_CONTEXT_READY) return base::ok_status();
    drop_context();
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), client_name.c_str());
    if (!context) return base::err("could not create a sound server connection");
    pa_context_set_state_callback(context, &on_context_state, loop);
    // The null server name means the library's default server. PA_CONTEXT_NOAUTOSPAWN makes a
    // missing server an error here instead of having the library start one.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      // The error is taken before drop_context, because context_error reads its code from the
      // context that is about to go.
      auto failure = context_error(kNotConnected);
      drop_context();
      return failure;
    }
    // A failed or terminated context ends the wait as well as a ready one, so true means only that
    // the outcome is known and the state is looked at again below. False means the time ran out.
    bool settled = wait_until(Clock::now() + timeout, [this] {
      auto state = pa_context_get_state(context);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (settled && pa_context_get_state(context) == PA_CONTEXT_READY) return base::ok_status();
    auto failure = settled ? context_error(kNotConnected) : base::err(std::string(kNotConnected) + "timed out");
    drop_context();
    return failure;
  }

  // Runs one request (lock held): `start` issues it with `done` to set from its callback; the request is
  // cancelled when the server does not answer in time or the connection fails.
  base::Status request(const std::function<pa_operation*(bool& done)>& start) {
    // connect may replace the context, so `start` must read the context member when it is called
    // and not keep a pointer taken earlier. The time limit below begins after connecting, so one
    // request can take up to two timeouts: one to connect and one for the answer.
    if (auto connected = connect(); !connected) return connected;
    bool done = false;
    pa_operation* op = start(done);
    if (!op) return context_error();
    bool answered =
        wait_until(Clock::now() + timeout, [&] { return done || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)); });
    // The flag and the caller's query struct live on the stack. Without the cancel, a late answer
    // would have its callback write into frames that are gone.
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (done) return base::ok_status();
    // The wait ended without `done`, so either the context failed, and its error code tells why,
    // or the time ran out.
    return answered ? context_error() : base::err("the sound server did not answer in time");
  }
};

namespace {

// Filled by on_source or on_sink while list_devices waits. `done` points at the flag inside the
// running request, so it is set only when that request is issued.
struct DeviceList {
  std::vector<DeviceInfo> devices;
  bool* done = nullptr;
  bool failed = false;
  pa_threaded_mainloop* loop = nullptr;
};

// The library calls a list callback once per entry with eol at 0, then a last time without an
// entry: positive at the end of the list, negative on an error. Both endings set `done`, or the
// waiter would sleep until its timeout.
void finish(DeviceList& list, int eol) {
  if (eol < 0) list.failed = true;
  *list.done = true;
  pa_threaded_mainloop_signal(list.loop, 0);
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto& list = *static_cast<DeviceList*>(userdata);
  if (eol) return finish(list, eol);
  if (info->monitor_of_sink != PA_INVALID_INDEX) return;  // an output's monitor is no microphone
  list.devices.push_back({info->name, description_of(info->description)});
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto& list = *static_cast<DeviceList*>(userdata);
  if (eol) return finish(list, eol);
  list.devices.push_back({info->name, description_of(info->description)});
}

// One listing request; `start` issues it with the list its callback fills.
base::Result<std::vector<DeviceInfo>> list_devices(PulseAudioHost::Connection& c,
                                                   pa_operation* (*start)(pa_context*, DeviceList&)) {
  if (!c.loop) return base::err(kNoLoop);
  PulseAudioHost::Connection::Lock lock(c.loop);
  DeviceList list;
  list.loop = c.loop;
  auto asked = c.request([&](bool& done) {
    list.done = &done;
    return start(c.context, list);
  });
  if (!asked) return asked.failure();
  // A request counts as answered even when the answer is an error, so the list's own flag has to
  // be checked separately from `asked`.
  if (list.failed) return c.context_error();
  return std::move(list.devices);
}

// One named source or sink: its format and description.
struct DeviceQuery {
  bool* done = nullptr;
  bool found = false;
  pa_sample_spec spec{};
  std::optional<std::string> description;
  pa_threaded_mainloop* loop = nullptr;
};

// Source and sink infos name these fields alike, so one template serves both.
template <typename Info>
void on_one_device(pa_context*, const Info* info, int eol, void* userdata) {
  auto& query = *static_cast<DeviceQuery*>(userdata);
  // Either sign of eol ends the query. An unknown name brings no entry, so `found` stays false,
  // and source_info and sink_info turn that into kAudioNoDevice.
  if (eol) {
    *query.done = true;
    pa_threaded_mainloop_signal(query.loop, 0);
    return;
  }
  query.found = true;
  // The info belongs to the library and is valid only during this callback, so what is needed
  // later is copied out.
  query.spec = info->sample_spec;
  query.description = description_of(info->description);
}

struct ServerQuery {
  bool* done = nullptr;
  std::string default_source;
  std::string default_sink;
  pa_threaded_mainloop* loop = nullptr;
};

void on_server(pa_context*, const pa_server_info* info, void* userdata) {
  auto& query = *static_cast<ServerQuery*>(userdata);
  // This answer comes as a single call with no end marker, and a null info stands for failure. The
  // names then stay empty, which callers treat as having no default device.
  if (info) {
    query.default_source = info->default_source_name ? info->default_source_name : "";
    query.default_sink = info->default_sink_name ? info->default_sink_name : "";
  }
  *query.done = true;
  pa_threaded_mainloop_signal(query.loop, 0);
}

struct SinkMuteQuery {
  bool* done = nullptr;
  bool found = false;
  bool muted = false;
  pa_threaded_mainloop* loop = nullptr;
};

void on_sink_mute(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto& query = *static_cast<SinkMuteQuery*>(userdata);
  if (eol) {
    *query.done = true;
    pa_threaded_mainloop_signal(query.loop, 0);
    return;
  }
  query.found = true;
  query.muted = info->mute != 0;
}

// The answer to a command that returns no data: `done` says that the server replied, `ok` whether
// it carried the command out.
struct Success {
  bool* done = nullptr;
  bool ok = false;
  pa_threaded_mainloop* loop = nullptr;
};

void on_success(pa_context*, int success, void* userdata) {
  auto& result = *static_cast<Success*>(userdata);
  result.ok = success != 0;
  *result.done = true;
  pa_threaded_mainloop_signal(result.loop, 0);
}

// Like source_info and sink_info, takes no lock itself: the caller holds it and has checked that
// the loop exists. In the returned copy only the answer's fields may be used, since `done` points
// at a flag that ended with the request.
base::Result<ServerQuery> server_info(PulseAudioHost::Connection& c) {
  ServerQuery query;
  query.loop = c.loop;
  auto asked = c.request([&](bool& done) {
    query.done = &done;
    return pa_context_get_server_info(c.context, &on_server, &query);
  });
  if (!asked) return asked.failure();
  return query;
}

base::Result<DeviceQuery> source_info(PulseAudioHost::Connection& c, const std::string& name) {
  DeviceQuery query;
  query.loop = c.loop;
  auto asked = c.request([&](bool& done) {
    query.done = &done;
    return pa_context_get_source_info_by_name(c.context, name.c_str(), &on_one_device<pa_source_info>, &query);
  });
  if (!asked) return asked.failure();
  if (!query.found) return base::err("no such input device: " + name, kAudioNoDevice);
  return query;
}

base::Result<DeviceQuery> sink_info(PulseAudioHost::Connection& c, const std::string& name) {
  DeviceQuery query;
  query.loop = c.loop;
  auto asked = c.request([&](bool& done) {
    query.done = &done;
    return pa_context_get_sink_info_by_name(c.context, name.c_str(), &on_one_device<pa_sink_info>, &query);
  });
  if (!asked) return asked.failure();
  if (!query.found) return base::err("no such output device: " + name, kAudioNoDevice);
  return query;
}

// What capture and playback streams share: the stream on the connection's main loop, its start within the
// connection's time limit, and the report of a failure once it has started. Callbacks run on the loop's
// thread with its lock held.
class PulseStream {
 public:
  // Takes over the caller's reference to `stream`, which the destructor gives back. `on_error`
  // points into the owning object, so the owner must keep that function in place for as long as
  // this one lives.
  PulseStream(std::shared_ptr<PulseAudioHost::Connection> connection, pa_stream* stream,
              std::function<void(const std::string&)>* on_error)
      : connection_(std::move(connection)), stream_(stream), on_error_(on_error) {}

  ~PulseStream() {
    PulseAudioHost::Connection::Lock lock(connection_->loop);
    // Cleared before the disconnect, so that closing the stream on purpose is not reported as a
    // failure and no data callback reaches an owner that is being destroyed.
    clear_callbacks();
    auto state = pa_stream_get_state(stream_);
    // A stream that was never connected, because play was not called, has nothing to disconnect
    // and only loses its reference.
    if (state == PA_STREAM_READY || state == PA_STREAM_CREATING) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  // Sets the data callback, connects with `connect` and waits until the stream runs.
  base::Status start(const std::function<void()>& set_data_callback, const std::function<int()>& connect) {
    auto& c = *connection_;
    PulseAudioHost::Connection::Lock lock(c.loop);
    // on_state is what wakes the wait below; without it a stream that became ready would go
    // unnoticed until the timer fired.
    pa_stream_set_state_callback(stream_, &on_state, this);
    set_data_callback();
    if (connect() < 0) return c.context_error();
    bool settled = c.wait_until(Clock::now() + c.timeout, [this] {
      auto state = pa_stream_get_state(stream_);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (settled && pa_stream_get_state(stream_) == PA_STREAM_READY) {
      // From here on a failure goes to the error callback. One that happens earlier is returned by
      // start instead, so the same failure is not told twice.
      ready_ = true;
      return base::ok_status();
    }
    clear_callbacks();
    return settled ? c.context_error() : base::err("the sound server did not start the stream in time");
  }

  pa_stream* stream() const { return stream_; }

 private:
  void clear_callbacks() {
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
  }

  static void on_state(pa_stream* s, void* userdata) {
    auto* self = static_cast<PulseStream*>(userdata);
    pa_threaded_mainloop_signal(self->connection_->loop, 0);
    auto state = pa_stream_get_state(s);
    // failed_ limits this to one report per stream, even if the stream passes through both end
    // states. The report runs on the loop's thread with the lock held.
    if (self->ready_ && !self->failed_ && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
      self->failed_ = true;
      std::string reason = pa_strerror(pa_context_errno(pa_stream_get_context(s)));
      if (*self->on_error_) (*self->on_error_)(reason);
    }
  }

  std::shared_ptr<PulseAudioHost::Connection> connection_;
  pa_stream* stream_;
  std::function<void(const std::string&)>* on_error_;
  bool ready_ = false;
  bool failed_ = false;
};

// One playback stream; the server asks for samples through on_write.
class PulsePlaybackStream final : public PlaybackStream {
 public:
  PulsePlaybackStream(std::shared_ptr<PulseAudioHost::Connection> connection, pa_stream* stream, std::string device,
                      pa_sample_spec spec, PlaybackCallbacks callbacks)
      : callbacks_(std::move(callbacks)),
        stream_(std::move(connection), stream, &callbacks_.error),
        device_(std::move(device)),
        spec_(spec) {}

  base::Status play() override {
    pa_buffer_attr attr;
    // All bits set is the library's mark for "let the server choose", so each field not assigned
    // below keeps the server's default.
    std::memset(&attr, 0xff, sizeof attr);
    // For 48000 Hz stereo floats a frame is 8 bytes, so 40 ms is 1920 frames or 15360 bytes, and
    // the 10 ms request below is 3840 bytes.
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(std::chrono::microseconds(kPlaybackBuffer).count(), &spec_));
    attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(std::chrono::microseconds(kPlaybackRequest).count(), &spec_));
    attr.prebuf = 0;  // start at once; the mix is written continuously anyway
    pa_stream* s = stream_.stream();
    return stream_.start([&] { pa_stream_set_write_callback(s, &on_write, this); },
                         [&] {
                           // An empty device name becomes null, with which the server picks the
                           // output itself.
                           const char* device = device_.empty() ? nullptr : device_.c_str();
                           return pa_stream_connect_playback(s, device, &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                                             nullptr);
                         });
  }

 private:
  static void on_write(pa_stream* s, std::size_t bytes, void* userdata) {
    auto* self = static_cast<PulsePlaybackStream*>(userdata);
    const std::size_t frame = pa_frame_size(&self->spec_);
    // The library may lend a smaller buffer than was asked for, so the request is met in several
    // rounds. A remainder shorter than one frame is left, since only whole frames can be written.
    while (bytes >= frame) {
      void* data = nullptr;
      std::size_t size = bytes;
      if (pa_stream_begin_write(s, &data, &size) < 0 || !data) return;
      // Rounds down to whole frames: with 8-byte frames a buffer of 4100 bytes is used for 4096.
      size -= size % frame;
      if (size == 0) {
        // A buffer from pa_stream_begin_write must be either written or cancelled; this hands it
        // back unused.
        pa_stream_cancel_write(s);
        return;
      }
      // Viewing the buffer as floats holds because build_output_stream accepts F32 only. `fill`
      // gets interleaved samples, so the span's length is frames times channels, and it should set
      // every one of them.
      std::span<float> out(static_cast<float*>(data), size / sizeof(float));
      if (self->callbacks_.fill)
        self->callbacks_.fill(out);
      else
        std::fill(out.begin(), out.end(), 0.0f);
      if (pa_stream_write(s, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      // The lent buffer can also be larger than the request; the min keeps the unsigned count from
      // wrapping below zero.
      bytes -= std::min(bytes, size);
    }
  }

  PlaybackCallbacks callbacks_;
  PulseStream stream_;  // after the callbacks: it is disconnected before they go
  std::string device_;
  pa_sample_spec spec_;
};

// One capture stream; the server hands over fragments through on_read.
class PulseCaptureStream final : public CaptureStream {
 public:
  PulseCaptureStream(std::shared_ptr<PulseAudioHost::Connection> connection, pa_stream* stream, std::string device,
                     std::size_t fragment_bytes, CaptureCallbacks callbacks)
      : callbacks_(std::move(callbacks)),
        stream_(std::move(connection), stream, &callbacks_.error),
        device_(std::move(device)),
        fragment_bytes_(fragment_bytes) {}

  base::Status play() override {
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // the server's choice for everything but the fragment
    // With PA_STREAM_ADJUST_LATENCY the server also tunes the source's latency towards this size,
    // instead of only cutting up larger blocks.
    attr.fragsize = static_cast<uint32_t>(fragment_bytes_);
    pa_stream* s = stream_.stream();
    return stream_.start([&] { pa_stream_set_read_callback(s, &on_read, this); },
                         [&] { return pa_stream_connect_record(s, device_.c_str(), &attr, PA_STREAM_ADJUST_LATENCY); });
  }

 private:
  static void on_read(pa_stream* s, std::size_t, void* userdata) {
    auto* self = static_cast<PulseCaptureStream*>(userdata);
    // Several fragments may be waiting by the time this runs, so it reads until the queue is
    // empty.
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      // Zero bytes means that nothing is queued, and then pa_stream_drop must not be called. A
      // hole has a length but null data, and it must still be dropped below or the read position
      // would never move past it.
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      // A hole (data lost by the server) has no samples to hand on.
      if (data && self->callbacks_.data) self->callbacks_.data({static_cast<const std::byte*>(data), bytes});
      // Ends the loan of the fragment: the span given to the data callback is invalid after this,
      // so the callback has to copy what it wants to keep.
      pa_stream_drop(s);
    }
  }

  CaptureCallbacks callbacks_;
  PulseStream stream_;  // after the callbacks: it is disconnected before they go
  std::string device_;
  std::size_t fragment_bytes_;
};

}  // namespace

// Starts the loop's thread but contacts no server. The first call that needs one connects, and a
// failure to start the loop shows up as an error from the later calls.
PulseAudioHost::PulseAudioHost(std::string client_name, std::chrono::milliseconds timeout)
    : connection_(std::make_shared<Connection>(std::move(client_name), timeout)) {}

PulseAudioHost::~PulseAudioHost() = default;

base::Result<std::vector<DeviceInfo>> PulseAudioHost::input_devices() {
  return list_devices(*connection_, [](pa_context* context, DeviceList& list) {
    return pa_context_get_source_info_list(context, &on_source, &list);
  });
}

base::Result<std::vector<DeviceInfo>> PulseAudioHost::output_devices() {
  return list_devices(*connection_, [](pa_context* context, DeviceList& list) {
    return pa_context_get_sink_info_list(context, &on_sink, &list);
  });
}

// Asks two questions under one lock: the default source's name, then its description. If the
// second fails, the device is still returned, with its id and no name.
std::optional<DeviceInfo> PulseAudioHost::default_input_device() {
  if (!connection_->loop) return std::nullopt;
  Connection::Lock lock(connection_->loop);
  auto server = server_info(*connection_);
  if (!server || server.value().default_source.empty()) return std::nullopt;
  DeviceInfo device{server.value().default_source, std::nullopt};
  if (auto source = source_info(*connection_, device.id)) device.name = source.value().description;
  return device;
}

base::Result<StreamConfig> PulseAudioHost::default_input_config(const DeviceInfo& device) {
  if (!connection_->loop) return base::err(kNoLoop);
  Connection::Lock lock(connection_->loop);
  auto source = source_info(*connection_, device.id);
  if (!source) return source.failure();
  const auto& spec = source.value().spec;
  StreamConfig config;
  config.channels = spec.channels;
  config.sample_rate = spec.rate;
  // A native format the program has no name for is still offered to it as floats by the server.
  config.format = from_pulse(spec.format).value_or(SampleFormat::F32);
  return config;
}

base::Result<std::vector<ConfigRange>> PulseAudioHost::supported_input_configs(const DeviceInfo& device) {
  // Called without the lock, which default_input_config takes for itself. An unknown device or an
  // unreachable server therefore fails here, before any range is made.
  auto native = default_input_config(device);
  if (!native) return native.failure();
  // The server converts to any of these at any rate, so the native rate and channel count always fit.
  std::vector<ConfigRange> ranges;
  for (auto format : {SampleFormat::F32, SampleFormat::I16, SampleFormat::I32, SampleFormat::U8})
    ranges.push_back({native.value().channels, 1, PA_RATE_MAX, format});
  return ranges;
}

base::Result<std::unique_ptr<CaptureStream>> PulseAudioHost::build_input_stream(const DeviceInfo& device,
                                                                                const StreamConfig& config,
                                                                                CaptureCallbacks callbacks) {
  auto format = to_pulse(config.format);
  if (!format) return base::err(std::string("the sound server does not deliver ") + to_text(config.format));
  if (!connection_->loop) return base::err(kNoLoop);
  Connection::Lock lock(connection_->loop);
  // Creating a stream is no request, so nothing else on this path would make sure that there is a
  // ready context to create it on.
  if (auto connected = connection_->connect(); !connected) return connected.failure();
  pa_sample_spec spec{*format, config.sample_rate, static_cast<uint8_t>(config.channels)};
  if (!pa_sample_spec_valid(&spec)) return base::err("invalid stream configuration");
  pa_stream* stream = pa_stream_new(connection_->context, "Microphone", &spec, nullptr);
  if (!stream) return connection_->context_error();
  // For 48000 Hz mono I16, 20 ms is 960 frames of 2 bytes, so 1920 bytes.
  auto fragment_bytes = pa_usec_to_bytes(std::chrono::microseconds(kFragment).count(), &spec);
  // The stream is only connected when play is called. It shares ownership of the connection, so
  // the loop and its thread stay alive for it even after the host is destroyed.
  return std::unique_ptr<CaptureStream>(
      new PulseCaptureStream(connection_, stream, device.id, fragment_bytes, std::move(callbacks)));
}

std::optional<DeviceInfo> PulseAudioHost::default_output_device() {
  if (!connection_->loop) return std::nullopt;
  Connection::Lock lock(connection_->loop);
  auto server = server_info(*connection_);
  if (!server || server.value().default_sink.empty()) return std::nullopt;
  DeviceInfo device{server.value().default_sink, std::nullopt};
  if (auto sink = sink_info(*connection_, device.id)) device.name = sink.value().description;
  return device;
}

base::Result<StreamConfig> PulseAudioHost::default_output_config(const DeviceInfo& device) {
  if (!connection_->loop) return base::err(kNoLoop);
  Connection::Lock lock(connection_->loop);
  auto sink = sink_info(*connection_, device.id);
  if (!sink) return sink.failure();
  StreamConfig config;
  config.channels = sink.value().spec.channels;
  config.sample_rate = sink.value().spec.rate;
  // Floats whatever the sink's own format is, since build_output_stream takes nothing else and the
  // server converts.
  config.format = SampleFormat::F32;
  return config;
}

base::Result<std::unique_ptr<PlaybackStream>> PulseAudioHost::build_output_stream(const DeviceInfo& device,
                                                                                  const StreamConfig& config,
                                                                                  PlaybackCallbacks callbacks) {
  if (config.format != SampleFormat::F32)
    return base::err(std::string("the sound server is not given ") + to_text(config.format));
  if (!connection_->loop) return base::err(kNoLoop);
  Connection::Lock lock(connection_->loop);
  if (auto connected = connection_->connect(); !connected) return connected.failure();
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, config.sample_rate, static_cast<uint8_t>(config.channels)};
  if (!pa_sample_spec_valid(&spec)) return base::err("invalid stream configuration");
  pa_stream* stream = pa_stream_new(connection_->context, "Feedback", &spec, nullptr);
  if (!stream) return connection_->context_error();
  return std::unique_ptr<PlaybackStream>(
      new PulsePlaybackStream(connection_, stream, device.id, spec, std::move(callbacks)));
}

// Finds the default sink's name, then asks for that sink's mute state. A sink that disappears
// between the two requests gives kAudioNoDevice. The name is returned with the state, so a caller
// can address the same sink through set_output_mute even if the default has changed since.
base::Result<OutputMute> PulseAudioHost::default_output_mute() {
  if (!connection_->loop) return base::err(kNoLoop);
  Connection::Lock lock(connection_->loop);
  auto server = server_info(*connection_);
  if (!server) return server.failure();
  if (server.value().default_sink.empty()) return base::err("no output device");
  SinkMuteQuery query;
  query.loop = connection_->loop;
  const std::string& sink = server.value().default_sink;
  auto asked = connection_->request([&](bool& done) {
    query.done = &done;
    return pa_context_get_sink_info_by_name(connection_->context, sink.c_str(), &on_sink_mute, &query);
  });
  if (!asked) return asked.failure();
  if (!query.found) return base::err("no such output device: " + sink, kAudioNoDevice);
  return OutputMute{sink, query.muted};
}

// Sets the given state rather than toggling it, so repeating a call changes nothing.
base::Status PulseAudioHost::set_output_mute(const std::string& device_id, bool muted) {
  if (!connection_->loop) return base::err(kNoLoop);
  Connection::Lock lock(connection_->loop);
  Success result;
  result.loop = connection_->loop;
  auto asked = connection_->request([&](bool& done) {
    result.done = &done;
    return pa_context_set_sink_mute_by_name(connection_->context, device_id.c_str(), muted ? 1 : 0, &on_success,
                                            &result);
  });
  if (!asked) return asked;
  // The server replied but refused. The context's code gives the reason and kind: an unknown sink
  // name, for example, is PA_ERR_NOENTITY and so becomes kAudioNoDevice.
  if (!result.ok) return connection_->context_error();
  return base::ok_status();
}

}  // namespace platform
