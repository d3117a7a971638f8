/*
 * Decides which names may be removed, removes recordings and computes their length.
 * `remove_recording` tests the name itself, but `wav_duration_millis` opens whatever path it is
 * given.
 */
#include "managers/history/recording_files.h"

#include "managers/history/rounding.h"

#include "base/sound_file_reader.h"

namespace velmar::history {

// ".." is refused anywhere, so "a..b.wav" is not plain either.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name.find('/') == std::string_view::npos &&
         name.find("..") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

RecordingRemoval remove_recording(const std::filesystem::path& recordings_dir, std::string_view file_name) {
  if (!is_plain_file_name(file_name)) return {RemovalOutcome::refused, {}};
  const auto path = recordings_dir / file_name;
  std::error_code ec;
  // Looks at a link itself, not its target: a dangling link counts as present, and removing it
  // leaves the target alone.
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::exists(status)) return {RemovalOutcome::missing, {}};
  // False without an error means the file vanished after the check; that counts as removed.
  if (!std::filesystem::remove(path, ec) && ec) return {RemovalOutcome::failed, ec.message()};
  return {RemovalOutcome::removed, {}};
}

base::Result<std::int64_t> wav_duration_millis(const std::filesystem::path& path) {
  auto opened = base::SoundFileReader::open(path);
  if (!opened) return base::err(opened.error());
  const auto& file = opened.value();
  if (!file.is_wav()) return base::err("not a WAV file");
  if (file.sample_rate() <= 0) return base::err("invalid sample rate in WAV header");
  if (file.frames() <= 0) return std::int64_t{0};
  // Dividing as double keeps part seconds: 24000 frames at 16000 Hz give 1500.
  return round_to_int64(static_cast<double>(file.frames()) / file.sample_rate() * 1000.0);
}

}  // namespace velmar::history
