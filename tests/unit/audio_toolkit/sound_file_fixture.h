#pragma once
// Sound files of any container and layout, written with libsndfile for the readers' tests.
#include <filesystem>
#include <span>

namespace velmar::test {

// Writes interleaved float samples; `format` is libsndfile's container | encoding (e.g. SF_FORMAT_FLAC |
// SF_FORMAT_PCM_16). Fails the calling test when libsndfile refuses.
void write_sound_file(const std::filesystem::path& path, int format, int rate, int channels,
                      std::span<const float> interleaved);

}  // namespace velmar::test
