#include "managers/history/recording_files.h"

#include "managers/history/rounding.h"

#include <sndfile.h>

#include <memory>

namespace velmar::history {

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name.find('/') == std::string_view::npos &&
         name.find("..") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

RecordingRemoval remove_recording(const std::filesystem::path& recordings_dir, std::string_view file_name) {
  if (!is_plain_file_name(file_name)) return {RemovalOutcome::refused, {}};
  const auto path = recordings_dir / file_name;
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::exists(status)) return {RemovalOutcome::missing, {}};
  if (!std::filesystem::remove(path, ec) && ec) return {RemovalOutcome::failed, ec.message()};
  return {RemovalOutcome::removed, {}};
}

base::Result<std::int64_t> wav_duration_millis(const std::filesystem::path& path) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, decltype(&sf_close)> file(sf_open(path.c_str(), SFM_READ, &info), &sf_close);
  if (!file) return base::err(sf_strerror(nullptr));
  const int container = info.format & SF_FORMAT_TYPEMASK;
  if (container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX) return base::err("not a WAV file");
  if (info.samplerate <= 0) return base::err("invalid sample rate in WAV header");
  if (info.frames <= 0) return std::int64_t{0};
  return round_to_int64(static_cast<double>(info.frames) / info.samplerate * 1000.0);
}

}  // namespace velmar::history
