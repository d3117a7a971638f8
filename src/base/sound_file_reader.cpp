/*
 * Opens a sound file through libsndfile, keeps the header's facts as plain members and reads
 * interleaved samples. open() fills those facts once, so the questions about format are answered
 * from the stored format word without touching the file. Both read() overloads advance the one
 * position of the shared handle, and a count of 0 can mean the end or an error, which failure()
 * tells apart.
 */
#include "base/sound_file_reader.h"

#include <sndfile.h>

#include <algorithm>

namespace base {

// Sole owner of the handle; a copy would close it a second time.
struct SoundFileReader::File {
  explicit File(SNDFILE* f) : handle(f) {}
  ~File() { sf_close(handle); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  SNDFILE* handle;
};

Result<SoundFileReader> SoundFileReader::open(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* handle = sf_open(path.c_str(), SFM_READ, &info);
  // There is no handle to ask after a failed open, so a null one fetches libsndfile's text for
  // that failure.
  if (!handle) return err(sf_strerror(nullptr));
  return SoundFileReader(std::make_unique<File>(handle), info.format, info.samplerate, info.channels,
                         static_cast<std::int64_t>(info.frames));
}

SoundFileReader::SoundFileReader(std::unique_ptr<File> file, int format, int sample_rate, int channels,
                                 std::int64_t frames)
    : file_(std::move(file)), format_(format), sample_rate_(sample_rate), channels_(channels), frames_(frames) {}

// Defaulted here, where File is complete, because unique_ptr needs the full type to delete it. A
// moved-from reader has no handle and must not be read.
SoundFileReader::SoundFileReader(SoundFileReader&&) noexcept = default;
SoundFileReader& SoundFileReader::operator=(SoundFileReader&&) noexcept = default;
SoundFileReader::~SoundFileReader() = default;

bool SoundFileReader::is_wav() const {
  const int container = format_ & SF_FORMAT_TYPEMASK;
  return container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX;
}

std::string SoundFileReader::container_name() const {
  SF_FORMAT_INFO info{};
  info.format = format_ & SF_FORMAT_TYPEMASK;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof(info)) != 0 || !info.name) return "another format";
  return info.name;
}

int SoundFileReader::bits_per_sample() const {
  switch (format_ & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return 8;
    case SF_FORMAT_PCM_16:
      return 16;
    case SF_FORMAT_PCM_24:
      return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
      return 32;
    case SF_FORMAT_DOUBLE:
      return 64;
    default:
      return 0;
  }
}

bool SoundFileReader::is_float() const {
  const int sub = format_ & SF_FORMAT_SUBMASK;
  return sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
}

namespace {

// Rounds down, since libsndfile is asked for frames: 1025 samples at 2 channels give 512 frames
// and the last sample stays unwritten. The max() keeps the divisor above zero.
sf_count_t whole_frames(std::size_t samples, int channels) {
  return static_cast<sf_count_t>(samples / static_cast<std::size_t>(std::max(channels, 1)));
}

// Clamped before the cast, as a negative count would turn into a huge unsigned one.
std::size_t frames_read(sf_count_t got) { return static_cast<std::size_t>(std::max<sf_count_t>(got, 0)); }

}  // namespace

std::size_t SoundFileReader::read(std::span<float> interleaved) {
  const sf_count_t want = whole_frames(interleaved.size(), channels_);
  if (want == 0) return 0;
  return frames_read(sf_readf_float(file_->handle, interleaved.data(), want));
}

std::size_t SoundFileReader::read(std::span<short> interleaved) {
  const sf_count_t want = whole_frames(interleaved.size(), channels_);
  if (want == 0) return 0;
  return frames_read(sf_readf_short(file_->handle, interleaved.data(), want));
}

std::optional<std::string> SoundFileReader::failure() const {
  if (sf_error(file_->handle) == SF_ERR_NO_ERROR) return std::nullopt;
  return std::string(sf_strerror(file_->handle));
}

}  // namespace base
