/*
 * Writes one block of interleaved floats through libsndfile and reports failures as gtest
 * assertions.
 */
#include "unit/audio_toolkit/sound_file_fixture.h"

#include <gtest/gtest.h>
#include <sndfile.h>

namespace velmar::test {

void write_sound_file(const std::filesystem::path& path, int format, int rate, int channels,
                      std::span<const float> interleaved) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  // libsndfile counts frames, one sample per channel: 6 samples on 2 channels are 3 frames, and a
  // remainder is dropped.
  const auto frames = static_cast<sf_count_t>(interleaved.size() / static_cast<size_t>(channels));
  EXPECT_EQ(sf_writef_float(file, interleaved.data(), frames), frames);
  sf_close(file);
}

}  // namespace velmar::test
