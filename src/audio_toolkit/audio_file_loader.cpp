/*
 * Decodes one audio file into mono float samples at 16 kHz. decode_audio_file chooses between the
 * external ffmpeg program and the FFmpeg libraries, and falls back to the libraries for most
 * external failures. The library road feeds the file through its own read and seek callbacks,
 * picks the first decodable audio track, and passes each decoded frame through append_mono into a
 * StreamingResampler. The stop token and the sample limit are checked between packets, so a long
 * file can end early. Everything that calls av() relies on decode_with_libraries having checked
 * the libraries first.
 */
#include "audio_toolkit/audio_file_loader.h"

#include "audio_toolkit/chunk_resampler.h"
#include "audio_toolkit/demuxer_choice.h"
#include "audio_toolkit/ffmpeg_library.h"
#include "base/log.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stop_token>
#include <sys/stat.h>
#include <unistd.h>

namespace velmar::audio_toolkit {
namespace {

auto log() { return base::log::get("velmar_lib::audio_toolkit::audio::file_loader"); }

constexpr int kReadBufferBytes = 65536;
constexpr std::uint32_t kTargetRate = 16000;

// The libraries' functions; only called once decode_with_libraries has found them.
const FfmpegLibrary& av() { return ffmpeg_library().value(); }

// The libraries' own messages (damaged frames, refused references) go to the program's log, not stderr.
void forward_library_log(void* context, int level, const char* format, va_list args) {
  // FFmpeg's level numbers rise as messages get less serious, so this drops everything milder than
  // a warning.
  if (level > AV_LOG_WARNING) return;
  char line[1024];
  int prefix = 1;
  // A message longer than the buffer is cut to fit and still ends with a zero byte.
  av().av_log_format_line2(context, level, format, args, line, sizeof line, &prefix);
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!text.empty()) log()->debug("{}", text);
}

void route_library_log() {
  static std::once_flag once;
  // The callback is global to the library, so setting it once per process is enough.
  std::call_once(once, [] { av().av_log_set_callback(forward_library_log); });
}

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av().av_strerror(code, text, sizeof text);
  return text;
}

// A facility error as the loader reports it.
std::string map_decoder_error(int code) {
  // These codes mean that the libraries cannot handle the format at all, as opposed to a file that
  // is damaged or unreadable, so the text says so first.
  if (code == AVERROR_DECODER_NOT_FOUND || code == AVERROR_DEMUXER_NOT_FOUND || code == AVERROR_PATCHWELCOME ||
      code == AVERROR(ENOSYS))
    return "Unsupported audio format or codec: " + av_error_text(code);
  return av_error_text(code);
}

// What the reading callbacks serve: the file through its descriptor, or its bytes in memory.
struct ByteSource {
  // -1 means the bytes come from `memory`.
  int fd = -1;
  std::vector<std::uint8_t> memory;
  // Used only for the memory source; a descriptor keeps its own offset in the kernel.
  std::int64_t position = 0;
  std::int64_t size = 0;

  // The struct owns its descriptor, so it is handed on by pointer or reference and not copied.
  ~ByteSource() {
    if (fd >= 0) ::close(fd);
  }
};

// AVIO read callback. It may return fewer bytes than asked for, but the end has to be AVERROR_EOF,
// not 0.
int read_source(void* opaque, std::uint8_t* buffer, int size) {
  auto* source = static_cast<ByteSource*>(opaque);
  if (source->fd >= 0) {
    while (true) {
      ssize_t n = ::read(source->fd, buffer, static_cast<std::size_t>(size));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return AVERROR(errno);
      if (n == 0) return AVERROR_EOF;
      return static_cast<int>(n);
    }
  }
  std::int64_t left = source->size - source->position;
  // A seek may have put the position beyond the end, which makes `left` negative; that reads as
  // the end too.
  if (left <= 0) return AVERROR_EOF;
  int n = static_cast<int>(std::min<std::int64_t>(left, size));
  std::memcpy(buffer, source->memory.data() + source->position, static_cast<std::size_t>(n));
  source->position += n;
  return n;
}

std::int64_t seek_source(void* opaque, std::int64_t offset, int whence) {
  auto* source = static_cast<ByteSource*>(opaque);
  // With this flag FFmpeg asks for the total size and expects the position to stay where it is.
  if (whence & AVSEEK_SIZE) return source->size;
  // The force flag is only a hint; removing it leaves a plain SEEK_SET, SEEK_CUR or SEEK_END,
  // which lseek and the code below understand.
  whence &= ~AVSEEK_FORCE;
  if (source->fd >= 0) {
    off_t at = ::lseek(source->fd, offset, whence);
    return at < 0 ? AVERROR(errno) : at;
  }
  std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? source->position : source->size;
  // SEEK_END with offset -128 in 1000 bytes gives 872. A target past the end is accepted and the
  // next read reports the end.
  std::int64_t target = base + offset;
  if (target < 0) return AVERROR(EINVAL);
  source->position = target;
  return target;
}

// A container that asks for another resource (a playlist entry, a concat list item, an external
// reference) is refused: the loader reads exactly the one file it was given.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// Owns everything one open input needs. The destructor closes the format first, then the I/O
// context it reads through; `source`, which the callbacks point into, goes last as a member.
struct Demuxer {
  std::unique_ptr<ByteSource> source;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;

  Demuxer() = default;
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;
  ~Demuxer() {
    if (format) av().avformat_close_input(&format);
    if (io) {
      // The buffer is freed through the context because libavformat may have replaced the one
      // allocated in open_demuxer, and avio_context_free does not free it.
      av().av_freep(&io->buffer);
      av().avio_context_free(&io);
    }
  }
};

// Interrupt callback: FFmpeg asks it during long operations, and 1 makes them give up.
int stop_requested(void* opaque) { return static_cast<const std::stop_token*>(opaque)->stop_requested() ? 1 : 0; }

// Opens and probes one source; the facility's error code on failure. Only the allowed demuxers are accepted
// (demuxer_choice.h), so a playlist, a file list, an image sequence or a script that generates its audio is
// refused before it is read as one; `refused` then names the format.
int open_demuxer(Demuxer& demuxer, std::unique_ptr<ByteSource> source, const std::string& extension,
                 const std::stop_token& stop, const AVInputFormat*& refused) {
  // Handed over before anything can fail, so the demuxer releases the source on every return
  // below.
  demuxer.source = std::move(source);
  auto* buffer = static_cast<unsigned char*>(av().av_malloc(kReadBufferBytes));
  if (!buffer) return AVERROR(ENOMEM);
  demuxer.io =
      av().avio_alloc_context(buffer, kReadBufferBytes, 0, demuxer.source.get(), read_source, nullptr, seek_source);
  // Until the I/O context exists the buffer belongs to this function; afterwards the Demuxer's
  // destructor frees it.
  if (!demuxer.io) {
    av().av_free(buffer);
    return AVERROR(ENOMEM);
  }
  AVFormatContext* format = av().avformat_alloc_context();
  if (!format) return AVERROR(ENOMEM);
  format->pb = demuxer.io;
  // Tells libavformat that `pb` belongs to the caller, so closing the format leaves it for the
  // Demuxer to free.
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  format->io_open = refuse_nested_open;
  // The context frees this string itself, so it needs a copy from FFmpeg's allocator.
  format->format_whitelist = av().av_strdup(process_allowed_demuxers().c_str());
  if (!format->format_whitelist) {
    av().avformat_free_context(format);
    return AVERROR(ENOMEM);
  }
  // The context keeps a pointer to the token, not a copy, so the token has to outlive the demuxer.
  format->interrupt_callback = {stop_requested, const_cast<std::stop_token*>(&stop)};
  // The name only hints the container by its extension; nothing is opened by it.
  std::string hint = extension.empty() ? "input" : "input." + extension;
  // Probed before the opening (which would probe the same way) so that a refused format can be named.
  const AVInputFormat* probed = nullptr;
  // The probe puts the bytes it read back, so the open below starts at the beginning of the file
  // again.
  int rc = av().av_probe_input_buffer2(demuxer.io, &probed, hint.c_str(), nullptr, 0, 0);
  // A demuxer's name can itself be a comma-separated list, so the two lists are matched for a
  // shared entry instead of compared as text.
  if (rc >= 0 && av().av_match_list(probed->name, format->format_whitelist, ',') <= 0) {
    refused = probed;
    rc = AVERROR(EPERM);
  }
  if (rc < 0) {
    av().avformat_free_context(format);
    return rc;
  }
  rc = av().avformat_open_input(&format, hint.c_str(), probed, nullptr);
  if (rc < 0) return rc;  // the context is freed by the failed open
  // Stored only now: the failed open has already freed the context, and a pointer kept earlier
  // would be freed a second time by the destructor.
  demuxer.format = format;
  // Reads ahead into the streams to fill in parameters the header lacks. A failure needs no
  // cleanup here because the demuxer already owns the context.
  rc = av().avformat_find_stream_info(format, nullptr);
  return rc < 0 ? rc : 0;
}

// The descriptor of a regular file opened for reading, or the system's text.
base::Result<std::unique_ptr<ByteSource>> open_file_source(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from hanging on a named pipe without a writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. Both kinds are turned away by the regular-file
  // check, after which blocking reads are restored.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return base::err(std::strerror(errno));
  auto source = std::make_unique<ByteSource>();
  // Owned from here on, so the failing returns below close the descriptor.
  source->fd = fd;
  struct stat st {};
  // Asks the open descriptor, not the path, so the check applies to the very file that will be
  // read.
  if (::fstat(fd, &st) != 0) return base::err(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return base::err("not a regular file");
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  source->size = st.st_size;
  return source;
}

base::Result<std::unique_ptr<ByteSource>> read_into_memory(ByteSource& file) {
  // Checked before the allocation; the negative test has to come first because the cast would turn
  // a negative size into a huge one.
  if (file.size < 0 || static_cast<std::uint64_t>(file.size) > kMaxInMemoryOpenBytes)
    return base::err("file too large to read into memory");
  auto source = std::make_unique<ByteSource>();
  source->memory.resize(static_cast<std::size_t>(file.size));
  std::size_t done = 0;
  while (done < source->memory.size()) {
    // pread takes its own offset. The descriptor shares its file position with the one the
    // streamed attempt used, so a plain read would start wherever probing had stopped.
    ssize_t n = ::pread(file.fd, source->memory.data() + done, source->memory.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::err(std::strerror(errno));
    // The file has become shorter since its size was taken; the buffer is trimmed to what was
    // read.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  source->memory.resize(done);
  source->size = static_cast<std::int64_t>(done);
  return source;
}

// The error kind of open_media_source for a file of a refused format; its text is the answer.
enum LoaderErrorKind : std::uint16_t { kRefusedFormat = 1 };

base::Error refused_format_error(const std::filesystem::path& path, const AVInputFormat& format) {
  return base::err("Refused audio file " + quoted_path(path) + ": the format \"" +
                       (format.long_name ? format.long_name : format.name) + "\" (" + format.name + ") is not read",
                   kRefusedFormat);
}

// open_media_source: a streamed attempt, then (when it could not be probed) one over the file's bytes in
// memory. The second attempt's failure is the answer; a refused format is the answer at once.
base::Result<std::unique_ptr<Demuxer>> open_media_source(const std::filesystem::path& path,
                                                         const std::string& extension, const std::stop_token& stop) {
  auto file = open_file_source(path);
  if (!file) return base::err(file.error());
  // A second descriptor of the same open file serves the in-memory attempt.
  ByteSource spare;
  // Duplicated before the source moves into the first demuxer, which closes its own descriptor
  // when it is reset.
  spare.fd = ::fcntl(file.value()->fd, F_DUPFD_CLOEXEC, 0);
  spare.size = file.value()->size;
  const AVInputFormat* refused = nullptr;
  auto first = std::make_unique<Demuxer>();
  int rc = open_demuxer(*first, std::move(file).value(), extension, stop, refused);
  if (rc >= 0) return first;
  if (refused) return refused_format_error(path, *refused);
  first.reset();
  // A failed duplication matters only here: without a second descriptor the streamed attempt's
  // error is the answer.
  if (spare.fd < 0) return base::err(map_decoder_error(rc));
  auto memory = read_into_memory(spare);
  if (!memory) return base::err(memory.error());
  auto second = std::make_unique<Demuxer>();
  rc = open_demuxer(*second, std::move(memory).value(), extension, stop, refused);
  // Looked at before `rc`, which is only a general "not permitted" code for a refused format and
  // would lose its name.
  if (refused) return refused_format_error(path, *refused);
  if (rc < 0) return base::err(map_decoder_error(rc));
  return second;
}

struct CodecContext {
  AVCodecContext* context = nullptr;
  // avcodec_free_context accepts a null context, so a decoder that was not made needs no special
  // case.
  ~CodecContext() { av().avcodec_free_context(&context); }
};

// Makes and opens a decoder for the stream's parameters; the facility's error code on failure.
int make_decoder(const AVStream* stream, CodecContext& out) {
  const AVCodec* codec = av().avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return AVERROR_DECODER_NOT_FOUND;
  out.context = av().avcodec_alloc_context3(codec);
  if (!out.context) return AVERROR(ENOMEM);
  int rc = av().avcodec_parameters_to_context(out.context, stream->codecpar);
  if (rc < 0) return rc;
  // Tells the decoder in which unit the packets' timestamps are given.
  out.context->pkt_timebase = stream->time_base;
  return av().avcodec_open2(out.context, codec, nullptr);
}

// find_decodable_track: the first audio stream, in container order, whose decoder can be made.
int find_decodable_track(AVFormatContext* format) {
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || stream->codecpar->codec_id == AV_CODEC_ID_NONE) continue;
    // The trial decoder is closed again at the end of each round; the caller makes a new one for
    // the chosen stream.
    CodecContext trial;
    if (make_decoder(stream, trial) >= 0) return static_cast<int>(i);
  }
  return -1;
}

// Reads one sample of one channel and scales integer formats to the range from -1 to just under 1.
float sample_as_float(const AVFrame* frame, AVSampleFormat format, int channel, int index, int channels) {
  bool planar = av().av_sample_fmt_is_planar(format);
  // extended_data also reaches the planes beyond the eighth channel, which the frame's fixed
  // `data` array cannot hold.
  const std::uint8_t* plane = frame->extended_data[planar ? channel : 0];
  // Planar audio has one plane per channel. Packed audio interleaves all channels in plane 0: for
  // stereo, channel 1 of sample 3 is at 3 * 2 + 1 = 7.
  std::size_t at = planar ? static_cast<std::size_t>(index) : static_cast<std::size_t>(index) * channels + channel;
  switch (av().av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      // Unsigned 8-bit audio has its silence at 128, so 0 becomes -1 and 255 about 0.992.
      return (static_cast<float>(plane[at]) - 128.0f) / 128.0f;
    case AV_SAMPLE_FMT_S16:
      return static_cast<float>(reinterpret_cast<const std::int16_t*>(plane)[at]) / 32768.0f;
    case AV_SAMPLE_FMT_S32:
      // Divided as double, since a float holds only 24 significant bits; rounding to float then
      // happens after the scaling.
      return static_cast<float>(static_cast<double>(reinterpret_cast<const std::int32_t*>(plane)[at]) / 2147483648.0);
    case AV_SAMPLE_FMT_S64:
      return static_cast<float>(static_cast<double>(reinterpret_cast<const std::int64_t*>(plane)[at]) /
                                9223372036854775808.0);
    case AV_SAMPLE_FMT_FLT:
      return reinterpret_cast<const float*>(plane)[at];
    case AV_SAMPLE_FMT_DBL:
      return static_cast<float>(reinterpret_cast<const double*>(plane)[at]);
    default:
      // Sample formats without a case above come out as silence.
      return 0.0f;
  }
}

// append_mono: one decoded frame, its channels averaged per sample frame with the file's channel count.
void append_mono(const AVFrame* frame, int channel_count, std::vector<float>& mono) {
  auto format = static_cast<AVSampleFormat>(frame->format);
  int frame_channels = frame->ch_layout.nb_channels;
  // Also keeps the remainder and division in value_at from dividing by zero.
  if (frame_channels <= 0) return;
  std::size_t values = static_cast<std::size_t>(frame->nb_samples) * static_cast<std::size_t>(frame_channels);
  // Numbers the values as if they were interleaved, whatever the layout: in stereo, k = 5 is
  // channel 1 of sample 2.
  auto value_at = [&](std::size_t k) {
    return sample_as_float(frame, format, static_cast<int>(k % frame_channels), static_cast<int>(k / frame_channels),
                           frame_channels);
  };
  if (channel_count <= 1) {
    for (std::size_t k = 0; k < values; ++k) mono.push_back(value_at(k));
    return;
  }
  auto c = static_cast<std::size_t>(channel_count);
  for (std::size_t k = 0; k < values; k += c) {
    float sum = 0.0f;
    // A stereo pair of 0.2 and 0.4 becomes 0.3. The upper bound keeps the last group inside the
    // frame.
    for (std::size_t j = k; j < std::min(k + c, values); ++j) sum += value_at(j);
    mono.push_back(sum / static_cast<float>(channel_count));
  }
}

std::uint64_t reservation(double samples) {
  // Written as a negation so that NaN gives 0 as well. The cap keeps a wrong length in the
  // container from reserving a huge buffer; the vector can still grow past it.
  if (!(samples > 0)) return 0;
  return static_cast<std::uint64_t>(std::min(samples, static_cast<double>(kMaxReservedSamples)));
}

// Converts the mono stream at the source rate to 16 kHz as it arrives, so the whole file is never held at its
// own rate. The output is cut to the input's length at 16 kHz (no filter delay, no padded tail).
class StreamingResampler {
 public:
  // `rate` must not be 0, because started() reads 0 as not started; take_frames rejects that rate
  // beforehand.
  base::Status start(std::uint32_t rate, std::uint64_t reserve) {
    rate_ = rate;
    out_.reserve(static_cast<std::size_t>(reserve));
    // Audio already at 16 kHz gets no stage, and push copies it straight to the output.
    if (rate == kTargetRate) return base::ok_status();
    auto made = make_soxr_resampler(rate, kTargetRate);
    if (!made) return base::err("Failed to create resampler: " + made.error());
    stage_ = std::move(made).value();
    return base::ok_status();
  }
  bool started() const { return rate_ != 0; }

  base::Status push(std::vector<float>& mono) {
    input_count_ += mono.size();
    if (!stage_) {
      out_.insert(out_.end(), mono.begin(), mono.end());
    } else if (auto done = stage_->process(mono, out_); !done) {
      return base::err("Failed to resample audio: " + done.error());
    }
    // Emptied for the caller, who reuses the same buffer for the next frame and would otherwise
    // push these samples twice.
    mono.clear();
    return base::ok_status();
  }

  // Called once, after the last push: it drains the stage and moves the output away.
  base::Result<std::vector<float>> finish() {
    if (stage_) {
      if (auto done = stage_->drain(out_); !done) return base::err("Failed to resample audio: " + done.error());
      // 44100 samples at 44100 Hz are expected to give 16000; if draining brought the output to
      // 16010, the last 10 are cut. A shorter output is left as it is.
      double expected = std::round(static_cast<double>(input_count_) * kTargetRate / rate_);
      if (static_cast<double>(out_.size()) > expected) out_.resize(static_cast<std::size_t>(expected));
    }
    if (out_.empty()) return base::err("Audio file contains no samples");
    return std::move(out_);
  }
  // Counted at the source rate, before resampling.
  std::uint64_t input_count() const { return input_count_; }

 private:
  std::uint32_t rate_ = 0;
  std::unique_ptr<ChunkResampler> stage_;
  std::vector<float> out_;
  std::uint64_t input_count_ = 0;
};

}  // namespace

std::string audio_file_extension(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".mp3" gives an empty text, "Song.MP3"
  // gives "mp3".
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  // Only ASCII letters are lowered, which keeps the result independent of the locale.
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

base::Result<std::vector<float>> decode_with_libraries(const std::filesystem::path& path, const std::string& extension,
                                                       const LoaderProgress& progress, const DecodeLimits& limits) {
  // The cause goes to the log; the caller gets only the general message with the path.
  auto decode_failed = [&](const std::string& cause) -> base::Result<std::vector<float>> {
    log()->debug("Failed to decode audio file {}: {}", quoted_path(path), cause);
    return base::err("Failed to decode audio file: " + quoted_path(path));
  };

  if (const auto& library = ffmpeg_library(); !library) {
    log()->warn("Built-in decoder unavailable: {}", library.error());
    return library.failure();
  }
  // Has to follow the check above, since it already calls into the libraries.
  route_library_log();
  const std::uint64_t max_samples = resolved_max_samples(limits);
  auto opened = open_media_source(path, extension, limits.stop);
  // Asked before the error is looked at, because an open interrupted by the stop also comes back
  // as a failure.
  if (limits.stop.stop_requested()) return cancelled_error();
  if (!opened) {
    if (opened.failure().kind == kRefusedFormat) return base::err(opened.error());
    log()->debug("Failed to open audio file {}: {}", quoted_path(path), opened.error());
    return base::err("Failed to open audio file: " + quoted_path(path));
  }
  AVFormatContext* format = opened.value()->format;

  int track = find_decodable_track(format);
  if (track < 0) return decode_failed("No supported audio track found");
  const AVStream* stream = format->streams[track];
  // Declared after `opened`, so it is destroyed before the demuxer whose stream it was made from.
  CodecContext decoder;
  if (int rc = make_decoder(stream, decoder); rc < 0) return decode_failed(map_decoder_error(rc));

  const AVCodecParameters* params = stream->codecpar;
  // A rate or channel count of 0 means that the container does not tell; the first decoded frame
  // then fills it in.
  std::uint32_t source_rate = params->sample_rate > 0 ? static_cast<std::uint32_t>(params->sample_rate) : 0;
  int channel_count = params->ch_layout.nb_channels > 0 ? params->ch_layout.nb_channels : 0;
  // A total length known from the container, for the progress and for the output's reservation.
  std::optional<double> total_frames;
  // The stream's duration counts in its time base: 441000 units of 1/44100 s at 44100 Hz are 10 s,
  // or 441000 frames. An unknown duration is negative and falls through to the container's, which
  // counts in microseconds.
  if (source_rate > 0 && stream->duration > 0 && stream->time_base.den > 0)
    total_frames = static_cast<double>(stream->duration) * av_q2d(stream->time_base) * source_rate;
  else if (source_rate > 0 && format->duration > 0)
    total_frames = static_cast<double>(format->duration) / AV_TIME_BASE * source_rate;

  // Turns away a file whose declared length is over the limit before anything is decoded. Ten
  // seconds count as 160000 samples here, whatever the source rate.
  if (total_frames && *total_frames / source_rate * kTargetRate > static_cast<double>(max_samples))
    return too_long_error(path, *total_frames / source_rate, false, max_samples, limited_by_memory(limits));

  StreamingResampler resampler;
  // Memory that runs out for the decoded audio (the output's growth, the resampler's buffers) ends the
  // decode as audio too long to transcribe.
  auto out_of_memory = [&] {
    double seconds = source_rate > 0 ? static_cast<double>(resampler.input_count()) / source_rate : 0.0;
    return too_long_error(path, seconds, true, max_samples, limited_by_memory(limits));
  };
  std::vector<float> mono;
  std::uint64_t packets = 0;
  // Matches the 5 that decode_audio_file has already reported.
  unsigned last_progress = 5;
  bool input_ended = false;

  auto packet = std::unique_ptr<AVPacket, void (*)(AVPacket*)>(av().av_packet_alloc(),
                                                               [](AVPacket* p) { av().av_packet_free(&p); });
  auto frame =
      std::unique_ptr<AVFrame, void (*)(AVFrame*)>(av().av_frame_alloc(), [](AVFrame* f) { av().av_frame_free(&f); });
  if (!packet || !frame) return decode_failed(av_error_text(AVERROR(ENOMEM)));

  // Takes every frame the decoder has ready. An empty optional means that it wants more input or
  // has ended; a filled one carries the error that ends the decode.
  auto take_frames = [&]() -> std::optional<base::Result<std::vector<float>>> {
    while (true) {
      int rc = av().avcodec_receive_frame(decoder.context, frame.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return std::nullopt;
      // A damaged frame is skipped and the decode goes on with the next.
      if (rc == AVERROR_INVALIDDATA) continue;
      if (rc < 0) return decode_failed(map_decoder_error(rc));
      if (channel_count == 0) channel_count = frame->ch_layout.nb_channels;
      if (source_rate == 0) source_rate = frame->sample_rate > 0 ? static_cast<std::uint32_t>(frame->sample_rate) : 0;
      // Started with the first frame, because only then is the source rate certain to be known or
      // known to be missing.
      if (!resampler.started()) {
        if (source_rate == 0)
          return base::Result<std::vector<float>>(base::err("Failed to create resampler: sample rate 0"));
        double expected = total_frames ? *total_frames * kTargetRate / source_rate : 0.0;
        if (auto started = resampler.start(source_rate, reservation(expected) + 4096); !started)
          return base::Result<std::vector<float>>(base::err(started.error()));
      }
      append_mono(frame.get(), channel_count, mono);
      // The samples have been copied into `mono`, so the frame can be reused for the next receive.
      av().av_frame_unref(frame.get());
      if (auto pushed = resampler.push(mono); !pushed)
        return base::Result<std::vector<float>>(base::err(pushed.error()));
    }
  };

  while (!input_ended) {
    if (limits.stop.stop_requested()) return cancelled_error();
    // A stream longer than it declared stops at the limit instead of filling the memory.
    if (resampler.started() &&
        static_cast<double>(resampler.input_count()) / source_rate * kTargetRate > static_cast<double>(max_samples))
      return too_long_error(path, static_cast<double>(max_samples) / kTargetRate, true, max_samples,
                            limited_by_memory(limits));
    int rc = av().av_read_frame(format, packet.get());
    if (rc < 0) {
      // Whatever stops the reading (the end, a read error, damage) ends the stream; what was decoded stands.
      input_ended = true;
      // A null packet tells the decoder that the input has ended; take_frames below then collects
      // the frames it still held back.
      av().avcodec_send_packet(decoder.context, nullptr);
    } else if (packet->stream_index != track) {
      av().av_packet_unref(packet.get());
      continue;
    } else {
      ++packets;
      rc = av().avcodec_send_packet(decoder.context, packet.get());
      av().av_packet_unref(packet.get());
      // Damaged data in a packet costs only that packet, not the whole file.
      if (rc < 0 && rc != AVERROR_INVALIDDATA && rc != AVERROR(EAGAIN)) return decode_failed(map_decoder_error(rc));
    }
    std::optional<base::Result<std::vector<float>>> failed;
    try {
      // The output and the resampler's buffers grow in here, so this is where memory may run out.
      failed = take_frames();
    } catch (const std::bad_alloc&) {
      return out_of_memory();
    }
    if (failed) return std::move(*failed);
    if (progress && packets % 8 == 0) {
      double n = static_cast<double>(resampler.input_count());
      // With a known length, half the frames give 5 + 11 = 16. Without one, the fraction creeps up
      // with n: 16000 samples also give one half, and the cap of 0.95 holds the value at 25.
      double fraction =
          total_frames && *total_frames > 0 ? std::min(n / *total_frames, 1.0) : std::min(n / (n + 16000.0), 0.95);
      unsigned value = 5 + static_cast<unsigned>(fraction * 22.0);
      // Reported only when it rises, so the caller does not see repeats or steps back.
      if (value > last_progress) {
        progress(static_cast<std::uint8_t>(value));
        last_progress = value;
      }
    }
  }

  // A stop during the last packet would otherwise go unnoticed, as the loop has already ended.
  if (limits.stop.stop_requested()) return cancelled_error();
  if (resampler.input_count() == 0) return decode_failed("Audio file contains no decodable samples");
  if (progress) progress(27);
  std::optional<base::Result<std::vector<float>>> samples;
  try {
    samples = resampler.finish();
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
  if (!*samples) return std::move(*samples);
  if (progress) progress(30);
  return std::move(*samples);
}

base::Result<std::vector<float>> decode_audio_file(const std::filesystem::path& path, const LoaderProgress& progress,
                                                   ExternalDecoder& external, const DecodeLimits& limits) {
  if (progress) progress(5);
  std::string extension = audio_file_extension(path);
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  // On an error file_size returns the largest possible value, so `ec` is asked first; a file of
  // unknown size does not count as large.
  bool large = !ec && size >= kLargeAudioFileBytes;
  // Worked out once, so both roads keep the same limit.
  const DecodeLimits resolved{limits.stop, resolved_max_samples(limits), limits.memory, limited_by_memory(limits)};
  if (external.ffmpeg_available() && (large || needs_ffmpeg(extension))) {
    auto decoded = external.decode_with_ffmpeg(path, progress, resolved);
    if (decoded) return decoded;
    const auto kind = decoded.failure().kind;
    // A cancelled decode and one over the limit are final: the libraries work under the same stop
    // token and limit. Other failures give them a try.
    if (kind == kDecodeCancelled || kind == kDecodeTooLong) return decoded;
    log()->warn("ffmpeg decode failed for {}: {}; trying the built-in decoder", quoted_path(path), decoded.error());
  }
  return decode_with_libraries(path, extension, progress, resolved);
}

base::Result<std::vector<float>> decode_audio_file(const std::filesystem::path& path, const LoaderProgress& progress,
                                                   const DecodeLimits& limits) {
  // Uses the process-wide external decoder; the overload above takes one from its caller.
  return decode_audio_file(path, progress, process_external_decoder(), limits);
}

}  // namespace velmar::audio_toolkit
