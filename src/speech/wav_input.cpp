#include "speech/wav_input.h"

#include <sndfile.h>

#include <fmt/format.h>
#include <memory>
#include <string>

namespace sonolith {

namespace {

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

int bits_per_sample(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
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

bool is_float(int format) {
  const int sub = format & SF_FORMAT_SUBMASK;
  return sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
}

}  // namespace

Result<std::vector<float>> read_wav_samples(const std::filesystem::path& path) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) {
    return EngineError::audio(fmt::format("failed to open {}: {}", path.string(), sf_strerror(nullptr)));
  }
  // libsndfile opens many containers; only WAV is this reader's input, whatever the file's name.
  if (!is_wav(info.format)) {
    return EngineError::audio(fmt::format("Expected a WAV file, found {}", container_name(info.format)));
  }
  if (info.channels != 1) {
    return EngineError::audio(fmt::format("Expected {} channels, found {}", 1, info.channels));
  }
  if (info.samplerate != 16000) {
    return EngineError::audio(fmt::format("Expected {} Hz sample rate, found {} Hz", 16000, info.samplerate));
  }
  if (const int bits = bits_per_sample(info.format); bits != 16) {
    return EngineError::audio(fmt::format("Expected {} bits per sample, found {}", 16, bits));
  }
  if (is_float(info.format)) {
    return EngineError::audio("Expected Int sample format, found Float");
  }

  std::vector<short> raw(static_cast<size_t>(info.frames));
  const sf_count_t got = raw.empty() ? 0 : sf_read_short(file.get(), raw.data(), info.frames);
  if (got != info.frames) {
    const char* why = sf_error(file.get()) != 0 ? sf_strerror(file.get()) : "unexpected end of file";
    return EngineError::audio(why);
  }
  std::vector<float> samples(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) samples[i] = static_cast<float>(raw[i]) / 32767.0f;
  return samples;
}

}  // namespace sonolith
