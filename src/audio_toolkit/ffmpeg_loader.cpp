/*
 * Runs the ffprobe and ffmpeg programs to turn a media file into 16 kHz mono float samples. A
 * decode first asks for the duration, which serves for early refusal, the memory reservation, the
 * time limit and the progress scale; when it cannot be learned, decoding goes on without it.
 * ffmpeg's output then reaches a callback in chunks, which assembles the samples and can end the
 * run with an error of its own. Between calls the decoder keeps just its options and the
 * remembered answer on whether ffmpeg works.
 */
#include "audio_toolkit/ffmpeg_loader.h"

#include "audio_toolkit/demuxer_choice.h"
#include "base/ascii_text.h"
#include "base/log.h"
#include "base/utf8.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace velmar::audio_toolkit {
namespace {

auto log() { return base::log::get("velmar_lib::audio_toolkit::audio::ffmpeg_loader"); }

constexpr std::size_t kMaxErrorText = 64 * 1024;

// A path that is there but is no regular file: a fifo would hold the program until its time limit.
bool present_but_not_regular(const std::filesystem::path& path) {
  // Follows symbolic links, so a link to a regular file passes. A path that is missing or cannot
  // be examined gives false too; the program is then started and its failure is what gets
  // reported.
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

}  // namespace

// The comparison is exact: "mp3" matches, "MP3" and ".mp3" do not, so the caller must normalise
// the extension first.
bool needs_ffmpeg(std::string_view extension) {
  static constexpr std::array<std::string_view, 16> kExtensions = {"ts",  "webm", "m2ts", "mpeg", "opus", "mp4",
                                                                   "m4a", "mov",  "mkv",  "avi",  "wmv",  "aac",
                                                                   "mpg", "mp3",  "3gp",  "oga"};
  for (auto e : kExtensions)
    if (e == extension) return true;
  return false;
}

std::string quoted_path(const std::filesystem::path& path) {
  std::string out = "\"";
  // Read as unsigned, bytes of multi-byte UTF-8 characters are 0x80 or more and fall through to
  // the plain copy, not into the control range.
  for (unsigned char c : path.string()) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u{%x}", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string ffmpeg_input_argument(const std::filesystem::path& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  // If the absolute path cannot be worked out, the path goes as given; the prefix still keeps a
  // name starting with a dash from being read as an option.
  return "file:" + (ec ? path : absolute).string();
}

// For example, 1.5 s gives 24000 samples.
std::uint64_t estimated_sample_count(double seconds) {
  double samples = std::round(seconds * 16000.0);
  if (!(samples > 0)) return 0;  // negative, zero or NaN
  // The constant is 2^64, the first double beyond the range; converting it or anything larger to
  // the integer type would be undefined.
  if (samples >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(samples);
}

ExternalDecoder::ExternalDecoder(ExternalDecoderOptions options) : options_(std::move(options)) {}

bool ExternalDecoder::ffmpeg_available() {
  // An early return still counts as the one call, so a missing program or a failed start leaves
  // `available_` false for the life of this object. Concurrent callers wait here until the answer
  // is known.
  std::call_once(availability_once_, [this] {
    auto program = platform::find_program("ffmpeg", options_.search);
    if (!program) return;
    auto child = platform::ChildProcess::spawn(*program, {program->string(), "-version"},
                                               platform::ChildOutput::discard, platform::ChildOutput::discard);
    if (!child) return;
    auto code = child.value().wait(std::chrono::steady_clock::now() + options_.version_limit);
    available_ = code.ok() && code.value() == 0;
  });
  return available_;
}

base::Result<double> ExternalDecoder::probe_duration_ffprobe(const std::filesystem::path& path, std::stop_token stop) {
  if (present_but_not_regular(path)) return base::err("ffprobe failed");
  auto program = platform::find_program("ffprobe", options_.search);
  if (!program) return base::err("Failed to spawn ffprobe");
  platform::RunLimits limits;
  limits.time_limit = options_.probe_limit;
  limits.max_output_bytes = 4096;
  limits.stop = std::move(stop);
  // These output options reduce ffprobe's answer to the bare number, without section wrapper or
  // key, which is what the parsing below expects.
  auto run = platform::run_captured(
      *program,
      {program->string(), "-v", "error", "-protocol_whitelist", "file", "-format_whitelist", format_whitelist(),
       "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1", ffmpeg_input_argument(path)},
      limits);
  if (!run) return base::err("Failed to spawn ffprobe");
  if (run.value().end == platform::RunEnd::stopped) return cancelled_error();
  if (run.value().end == platform::RunEnd::timed_out || run.value().exit_code != 0) return base::err("ffprobe failed");
  std::string text(base::ascii::trim(base::utf8::to_valid(run.value().out)));
  if (text.empty()) return base::err("Failed to parse ffprobe duration");
  // strtod sets errno only on a range error and never clears it, so an old value must be wiped
  // first.
  errno = 0;
  char* end = nullptr;
  double seconds = std::strtod(text.c_str(), &end);
  // The whole text must be the number: "N/A" or "12.5 s" is an error, not 0 or 12.5.
  if (end != text.c_str() + text.size() || errno == ERANGE) return base::err("Failed to parse ffprobe duration");
  return seconds;
}

// With the default options, an hour of audio gets 3600 * 0.25 = 900 s on top of the base 60 s, so
// 16 minutes. An unknown, infinite or negative duration gets the base alone.
std::chrono::milliseconds ExternalDecoder::decode_time_limit(double seconds) const {
  double extra_ms =
      std::isfinite(seconds) && seconds > 0 ? seconds * options_.decode_limit_per_audio_second * 1000.0 : 0;
  // Capped far beyond any real decode, so the sum cannot overflow.
  extra_ms = std::min(extra_ms, 30.0 * 24 * 3600 * 1000);
  return options_.decode_base_limit + std::chrono::milliseconds(static_cast<std::int64_t>(extra_ms));
}

base::Result<std::vector<float>> ExternalDecoder::decode_with_ffmpeg(const std::filesystem::path& path,
                                                                     const LoaderProgress& progress,
                                                                     const DecodeLimits& limits) {
  if (present_but_not_regular(path)) return base::err("ffmpeg failed to decode audio: not a regular file");
  const std::uint64_t max_samples = resolved_max_samples(limits);
  auto duration = probe_duration_ffprobe(path, limits.stop);
  // Of the probe's failures only a cancel ends the decode. After any other the estimate is 0,
  // which means unknown: nothing is reserved, no intermediate progress is reported and the base
  // time limit applies.
  if (!duration && duration.failure().kind == kDecodeCancelled) return duration.failure();
  std::uint64_t estimate = duration ? estimated_sample_count(duration.value()) : 0;
  log()->debug("Decoding audio via ffmpeg: {} (est. {} samples)", quoted_path(path), estimate);
  // An estimate above the limit is above 0, which only a successful probe yields, so
  // duration.value() is valid here.
  if (estimate > max_samples)
    return too_long_error(path, duration.value(), false, max_samples, limited_by_memory(limits));
  const auto time_limit = decode_time_limit(duration ? duration.value() : 0.0);
  auto timed_out = [&] {
    // Rounds up to whole seconds, so a limit of 1500 ms reads as 2 s, not 1 s.
    return base::err(fmt::format("ffmpeg did not finish within {} s", (time_limit.count() + 999) / 1000));
  };

  auto program = platform::find_program("ffmpeg", options_.search);
  if (!program) return base::err("Failed to spawn ffmpeg — is it installed and on PATH?");

  // The samples are assembled in place, so the output is held once; a claimed length reserves at most
  // two hours up front. Memory that runs out for them ends the decode as audio too long to transcribe.
  std::vector<float> samples;
  auto out_of_memory = [&] {
    // A failed growth leaves the vector as it was, so its size still tells how much audio had been
    // decoded.
    return too_long_error(path, static_cast<double>(samples.size()) / 16000.0, true, max_samples,
                          limited_by_memory(limits));
  };
  try {
    if (estimate > 0) samples.reserve(static_cast<std::size_t>(std::min(estimate, kMaxReservedSamples)));
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
  // Holds the zero to three bytes left over when a read ends inside a sample; they must survive
  // until the next call of the callback.
  std::array<unsigned char, 4> partial{};
  std::size_t partial_len = 0;
  std::uint64_t total_bytes = 0;
  unsigned last_value = 5;
  // Marks that take_samples itself ended the run, so its error is passed on below instead of being
  // taken for a failure of the runner.
  bool refused = false;
  auto take_samples = [&](const char* data, std::size_t got) -> base::Status {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    total_bytes += got;
    try {
      std::size_t at = 0;
      while (at < got) {
        // A read of 10 bytes gives two samples here and leaves 2 bytes in `partial`. If 7 bytes
        // follow, the first 2 complete that sample, the next 4 are copied whole and 1 is kept.
        if (partial_len == 0 && got - at >= 4) {  // whole samples straight from the buffer
          std::size_t whole = (got - at) / 4;
          std::size_t start = samples.size();
          samples.resize(start + whole);
          std::memcpy(samples.data() + start, bytes + at, whole * 4);
          at += whole * 4;
          continue;
        }
        partial[partial_len++] = bytes[at++];  // a sample split across two reads
        if (partial_len == 4) {
          float value;
          // Copied by bytes because the buffer need not be aligned for a float; ffmpeg writes
          // f32le, so this relies on a little-endian host.
          std::memcpy(&value, partial.data(), 4);
          samples.push_back(value);
          partial_len = 0;
        }
      }
    } catch (const std::bad_alloc&) {
      refused = true;
      return out_of_memory();
    }
    // Checked after each chunk against what really arrived, since the probed duration may be
    // absent or too short. Exactly `max_samples` is still accepted.
    if (samples.size() > max_samples) {
      refused = true;
      return too_long_error(path, static_cast<double>(max_samples) / 16000.0, true, max_samples,
                            limited_by_memory(limits));
    }
    if (progress && estimate > 0) {
      // Capped at 1 because the output may outgrow the estimate. Half of the estimate gives 5 + 12
      // = 17, and a value is reported only when it exceeds the last one, so progress never falls.
      double fraction = std::min(static_cast<double>(total_bytes / 4) / static_cast<double>(estimate), 1.0);
      unsigned value = 5 + static_cast<unsigned>(fraction * 25.0);
      if (value > last_value) {
        progress(static_cast<std::uint8_t>(std::min(value, 30u)));
        last_value = value;
      }
    }
    return base::ok_status();
  };

  platform::RunLimits run_limits;
  run_limits.time_limit = time_limit;
  run_limits.max_output_bytes = kMaxErrorText;
  run_limits.stop = limits.stop;
  // Option order matters: the whitelists stand before -i and so apply to the input, while what
  // follows shapes the output. The map picks the first audio stream, and its "?" allows for there
  // being none. The output is raw samples with no header, so each byte on the pipe belongs to a
  // sample.
  auto ran = platform::run_captured(*program,
                                    {program->string(),
                                     "-nostdin",
                                     "-hide_banner",
                                     "-loglevel",
                                     "error",
                                     "-protocol_whitelist",
                                     "file",
                                     "-format_whitelist",
                                     format_whitelist(),
                                     "-i",
                                     ffmpeg_input_argument(path),
                                     "-vn",
                                     "-sn",
                                     "-dn",
                                     "-map",
                                     "0:a:0?",
                                     "-ac",
                                     "1",
                                     "-ar",
                                     "16000",
                                     "-f",
                                     "f32le",
                                     "pipe:1"},
                                    run_limits, take_samples);
  if (!ran) {
    if (refused) return ran.failure();
    switch (ran.failure().kind.as<platform::RunFailure>().value_or(platform::RunFailure{})) {
      case platform::kRunStartFailed:
        return base::err("Failed to spawn ffmpeg — is it installed and on PATH?");
      case platform::kRunWaitFailed:
        return base::err("Failed to wait for ffmpeg process");
      default:
        return base::err("Failed to read ffmpeg output");
    }
  }
  // How the run ended is looked at before the exit code, so a cancelled or timed-out run is not
  // reported as a decoding failure.
  if (ran.value().end == platform::RunEnd::stopped) return cancelled_error();
  if (ran.value().end == platform::RunEnd::timed_out) return timed_out();
  if (ran.value().exit_code != 0)
    return base::err("ffmpeg failed to decode audio: " +
                     std::string(base::ascii::trim(base::utf8::to_valid(ran.value().err))));
  // Past this check at least one whole sample exists, so success never returns an empty vector.
  // One to three stray bytes at the end stay in `partial` and are dropped.
  if (total_bytes < 4) return base::err("ffmpeg produced no audio samples");
  if (total_bytes % 4 != 0) log()->warn("ffmpeg output length {} is not aligned to f32, truncating", total_bytes);
  // Closes the range even when no estimate allowed earlier reports; 30 may therefore be reported
  // twice.
  if (progress) progress(30);
  log()->debug("ffmpeg decoded {:.1f}s of audio ({} samples)", static_cast<double>(samples.size()) / 16000.0,
               samples.size());
  return samples;
}

const std::string& ExternalDecoder::format_whitelist() const {
  // A list set in the options replaces the process-wide one entirely, with no merging; otherwise
  // the first use works that one out.
  return options_.format_whitelist ? *options_.format_whitelist : process_allowed_demuxers();
}

ExternalDecoder& process_external_decoder() {
  static ExternalDecoder decoder;
  return decoder;
}

}  // namespace velmar::audio_toolkit
