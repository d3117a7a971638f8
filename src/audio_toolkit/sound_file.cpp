/*
 * Reads a whole sound file into memory and reshapes it for an output device. Blocks are gathered
 * into one interleaved buffer, which is split into one plane per output channel. Each plane is
 * resampled on its own if the rates differ, and the planes are then interleaved again.
 */
#include "audio_toolkit/sound_file.h"

#include <algorithm>

#include "audio_toolkit/chunk_resampler.h"
#include "audio_toolkit/wav_reader.h"
#include "base/sound_file_reader.h"

namespace velmar::audio_toolkit {
namespace {

base::Error failed(const std::filesystem::path& path, const std::string& why) {
  return base::err(path.string() + ": " + why);
}

// One channel of the file as the output channel `c` takes it.
std::vector<float> channel_of(const std::vector<float>& frames, int file_channels, std::uint16_t out_channels,
                              std::uint16_t c) {
  // Needs file_channels of at least 1, which decode_sound_file checks before it gets here.
  std::size_t count = frames.size() / static_cast<std::size_t>(file_channels);
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const float* frame = frames.data() + i * file_channels;
    // Only a mono output mixes: a stereo frame of 0.25 and 0.75 becomes 0.5.
    if (out_channels == 1 && file_channels > 1) {
      float sum = 0;
      for (int k = 0; k < file_channels; ++k) sum += frame[k];
      out[i] = sum / static_cast<float>(file_channels);
    } else {
      // The index is held to the file's last channel: with a stereo file and four outputs, outputs
      // 2 and 3 both take channel 1.
      out[i] = frame[std::min<int>(c, file_channels - 1)];
    }
  }
  return out;
}

}  // namespace

base::Result<std::vector<float>> decode_sound_file(const std::filesystem::path& path, std::uint16_t channels,
                                                   std::uint32_t sample_rate) {
  // An output with zero channels is treated as mono, so at least one plane exists below.
  channels = std::max<std::uint16_t>(channels, 1);
  auto opened = base::SoundFileReader::open(path);
  if (!opened) return failed(path, opened.error());
  auto& file = opened.value();
  const int file_rate = file.sample_rate();
  const int file_channels = file.channels();
  if (file_rate < static_cast<int>(kMinWavRate) || file_rate > static_cast<int>(kMaxWavRate))
    return failed(path, "sample rate " + std::to_string(file_rate) + " Hz is outside 1000..384000 Hz");
  if (file_channels < 1) return failed(path, "no channels");

  // Read by blocks rather than trusting the header's length.
  const auto limit = static_cast<std::size_t>(kMaxSoundSeconds * file_rate);
  std::vector<float> frames;
  std::vector<float> block(4096 * static_cast<std::size_t>(file_channels));
  for (;;) {
    const std::size_t got = file.read(std::span<float>(block));
    // Asked before the end test, so that a read error is not mistaken for the end of the file.
    if (auto failure = file.failure()) return failed(path, *failure);
    if (got == 0) break;
    // `got` counts frames, so it is multiplied by the channels to find the end of the samples.
    frames.insert(frames.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got) * file_channels);
    // Tested after every block, which stops an overlong file early; exactly 60 s still passes.
    if (frames.size() / static_cast<std::size_t>(file_channels) > limit) return failed(path, "longer than 60 s");
  }

  std::vector<std::vector<float>> planes;
  for (std::uint16_t c = 0; c < channels; ++c) {
    auto plane = channel_of(frames, file_channels, channels, c);
    if (static_cast<std::uint32_t>(file_rate) != sample_rate) {
      // The resampler handles one channel and holds stream state, so each plane gets its own.
      auto resampler = make_soxr_resampler(static_cast<std::uint32_t>(file_rate), sample_rate);
      if (!resampler) return failed(path, resampler.error());
      std::vector<float> resampled;
      if (auto done = resampler.value()->process(plane, resampled); !done) return failed(path, done.error());
      // Fetches the samples still held back inside the resampler; without it the sound would lose
      // its end.
      if (auto done = resampler.value()->drain(resampled); !done) return failed(path, done.error());
      plane = std::move(resampled);
    }
    planes.push_back(std::move(plane));
  }
  std::size_t length = planes.empty() ? 0 : planes[0].size();
  // The shortest plane sets the length, so the interleaving never reads past a plane's end.
  for (const auto& plane : planes) length = std::min(length, plane.size());
  std::vector<float> out(length * channels);
  for (std::size_t i = 0; i < length; ++i)
    for (std::uint16_t c = 0; c < channels; ++c) out[i * channels + c] = planes[c][i];
  return out;
}

}  // namespace velmar::audio_toolkit
