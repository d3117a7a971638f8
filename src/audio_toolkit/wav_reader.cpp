#include "audio_toolkit/wav_reader.h"

#include <fmt/format.h>
#include <sndfile.h>

#include <algorithm>

namespace velmar::audio_toolkit {

struct WavReader::File {
  explicit File(SNDFILE* f) : handle(f) {}
  ~File() { sf_close(handle); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  SNDFILE* handle;
};

namespace {

bool is_wav(int format) {
  const int container = format & SF_FORMAT_TYPEMASK;
  return container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX;
}

// libsndfile's name of the file's container, e.g. "FLAC (Free Lossless Audio Codec)".
std::string container_name(int format) {
  SF_FORMAT_INFO info{};
  info.format = format & SF_FORMAT_TYPEMASK;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof(info)) != 0 || !info.name) return "another format";
  return info.name;
}

}  // namespace

base::Result<WavReader> WavReader::open(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* handle = sf_open(path.c_str(), SFM_READ, &info);
  if (!handle) return base::err(fmt::format("{}: {}", path.string(), sf_strerror(nullptr)));
  auto file = std::make_unique<File>(handle);
  if (!is_wav(info.format)) {
    return base::err(fmt::format("{}: expected a WAV file, found {}", path.string(), container_name(info.format)));
  }
  if (info.samplerate < static_cast<int>(kMinWavRate) || info.samplerate > static_cast<int>(kMaxWavRate)) {
    return base::err(fmt::format("{}: sample rate {} Hz is outside {}..{} Hz", path.string(), info.samplerate,
                                 kMinWavRate, kMaxWavRate));
  }
  return WavReader(std::move(file), static_cast<uint32_t>(info.samplerate), static_cast<uint64_t>(info.frames),
                   static_cast<size_t>(info.channels));
}

WavReader::WavReader(std::unique_ptr<File> file, uint32_t rate, uint64_t frames, size_t channels)
    : file_(std::move(file)), rate_(rate), frames_(frames), channels_(channels) {}

WavReader::WavReader(WavReader&&) noexcept = default;
WavReader& WavReader::operator=(WavReader&&) noexcept = default;
WavReader::~WavReader() = default;

base::Result<std::span<const float>> WavReader::read(size_t max_frames) {
  interleaved_.resize(max_frames * channels_);
  const sf_count_t got = sf_readf_float(file_->handle, interleaved_.data(), static_cast<sf_count_t>(max_frames));
  if (got <= 0 && sf_error(file_->handle) != SF_ERR_NO_ERROR) return base::err(sf_strerror(file_->handle));
  mono_.resize(static_cast<size_t>(std::max<sf_count_t>(got, 0)));
  for (size_t i = 0; i < mono_.size(); ++i) {
    float sum = 0.0f;
    for (size_t ch = 0; ch < channels_; ++ch) sum += interleaved_[i * channels_ + ch];
    mono_[i] = sum / static_cast<float>(channels_);
  }
  return std::span<const float>(mono_);
}

base::Result<MonoAudio> read_wav_mono(const std::filesystem::path& path) {
  auto reader = WavReader::open(path);
  if (!reader) return base::err(reader.error());
  MonoAudio audio{reader.value().sample_rate(), {}};
  audio.samples.reserve(static_cast<size_t>(reader.value().frames()));
  constexpr size_t kBlock = 1 << 16;
  for (;;) {
    auto block = reader.value().read(kBlock);
    if (!block) return base::err(fmt::format("{}: {}", path.string(), block.error()));
    if (block.value().empty()) return audio;
    audio.samples.insert(audio.samples.end(), block.value().begin(), block.value().end());
  }
}

}  // namespace velmar::audio_toolkit
