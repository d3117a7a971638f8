#pragma once
// Audio and video files to 16 kHz mono 32-bit float samples (full scale ±1.0), for file transcription.
// Large files and common container formats go to the external ffmpeg program first when it is available;
// everything else, and whatever ffmpeg fails on, is decoded in process by FFmpeg's libraries reading through
// a file descriptor we opened. Both roads use only the demuxers that read the file they are given
// (demuxer_choice.h) and the in-process road also refuses every attempt of a container to open another
// resource (playlists, concat lists, references), so a file can only ever yield its own bytes. Both keep
// the DecodeLimits: a cancel ends them at once, and a file longer than the memory allows fails before it is
// decoded (or, when its declared length lies, as soon as the decoded audio passes the limit or the memory
// for it runs out).
#include "audio_toolkit/decode_limits.h"
#include "audio_toolkit/ffmpeg_loader.h"
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmar::audio_toolkit {

// Files of this size or more go to ffmpeg first.
inline constexpr std::uint64_t kLargeAudioFileBytes = 10 * 1024 * 1024;
// A file that cannot be probed while streamed is read into memory for a second attempt only up to this size.
inline constexpr std::uint64_t kMaxInMemoryOpenBytes = 64 * 1024 * 1024;

// The part of the file name after its last dot, letters A-Z lowered; empty without a dot or with only a
// leading one.
std::string audio_file_extension(const std::filesystem::path& path);

// Progress, when given, runs from 5 to 30 (the external road and the in-process road each start from 5).
// A cancel or a file that is too long is answered by the road that found it; any other failure of ffmpeg
// is logged and the in-process road decides.
base::Result<std::vector<float>> decode_audio_file(const std::filesystem::path& path,
                                                   const LoaderProgress& progress = {},
                                                   const DecodeLimits& limits = {});
// The same with a given external decoder (tests use fake programs).
base::Result<std::vector<float>> decode_audio_file(const std::filesystem::path& path, const LoaderProgress& progress,
                                                   ExternalDecoder& external, const DecodeLimits& limits = {});

// The in-process road alone: "Failed to open audio file: {path}", "Refused audio file {path}: the format
// "{long name}" ({name}) is not read" (a format no road may use), "Failed to decode audio file: {path}",
// "Failed to create resampler: {}", "Failed to resample audio: {}", "Audio file contains no samples", the
// too-long error and "Cancelled".
base::Result<std::vector<float>> decode_with_libraries(const std::filesystem::path& path, const std::string& extension,
                                                       const LoaderProgress& progress, const DecodeLimits& limits = {});

}  // namespace velmar::audio_toolkit
