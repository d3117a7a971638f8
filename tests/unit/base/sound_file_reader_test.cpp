/*
 * Builds WAV files byte by byte, without a sound library's writer, and checks what SoundFileReader
 * reports about them and reads from them. wav_bytes assembles header and samples through put, and
 * write_file stores them and hands back the path for open. The result of open is tested first,
 * then gives either the reader or an error text. Reads move one shared position forward, so their
 * order in the block test matters.
 */
#include "base/sound_file_reader.h"

#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Appends the lowest bytes of the value, least significant first, as RIFF stores its numbers: 8000
// in four bytes becomes 40 1F 00 00.
void put(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A plain RIFF WAV file: format tag 1 (integer) or 3 (float), the samples' bytes as given.
std::string wav_bytes(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                      const std::string& data) {
  std::string out = "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
  // the data chunk's header make 36.
  put(out, static_cast<std::uint32_t>(36 + data.size()), 4);
  out += "WAVEfmt ";
  put(out, 16, 4);
  put(out, tag, 2);
  put(out, channels, 2);
  put(out, rate, 4);
  // Bytes per second, then bytes per frame: 16000 Hz, two channels and 16 bits give 64000 and 4.
  put(out, rate * channels * bits / 8, 4);
  put(out, channels * bits / 8, 2);
  put(out, bits, 2);
  out += "data";
  put(out, static_cast<std::uint32_t>(data.size()), 4);
  return out + data;
}

std::filesystem::path write_file(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // the caller opens the path.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

struct FormatCase {
  const char* name;
  std::uint16_t tag, bits;
  bool is_float;
};

class SoundFileFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SoundFileFormats, HeaderFacts) {
  const auto& c = GetParam();
  test_support::TempDir dir;
  const std::string data(static_cast<std::size_t>(c.bits / 8) * 2 * 3, '\0');  // three stereo frames
  auto file = base::SoundFileReader::open(write_file(dir.path() / "a.wav", wav_bytes(c.tag, 2, 8000, c.bits, data)));
  ASSERT_TRUE(file) << file.error();
  EXPECT_TRUE(file.value().is_wav());
  EXPECT_EQ(file.value().sample_rate(), 8000);
  EXPECT_EQ(file.value().channels(), 2);
  EXPECT_EQ(file.value().frames(), 3);
  EXPECT_EQ(file.value().bits_per_sample(), c.bits);
  EXPECT_EQ(file.value().is_float(), c.is_float);
}

INSTANTIATE_TEST_SUITE_P(Table, SoundFileFormats,
                         ::testing::Values(FormatCase{"pcm8", 1, 8, false}, FormatCase{"pcm16", 1, 16, false},
                                           FormatCase{"pcm24", 1, 24, false}, FormatCase{"float32", 3, 32, true},
                                           FormatCase{"float64", 3, 64, true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SoundFileReader, ReadsWholeFramesInBlocksUntilTheEnd) {
  test_support::TempDir dir;
  std::string data;
  for (std::int16_t v : {16384, -16384, 8192, -8192, 0, 32767}) put(data, static_cast<std::uint16_t>(v), 2);
  auto file = base::SoundFileReader::open(write_file(dir.path() / "a.wav", wav_bytes(1, 2, 16000, 16, data)));
  ASSERT_TRUE(file) << file.error();
  std::vector<float> block(5);  // room for two whole frames and a half
  // The count returned is in frames, not samples. 16-bit values are scaled by 32768, so 16384
  // reads as 0.5 and -8192 as -0.25.
  ASSERT_EQ(file.value().read(std::span<float>(block)), 2u);
  EXPECT_FLOAT_EQ(block[0], 0.5f);
  EXPECT_FLOAT_EQ(block[1], -0.5f);
  EXPECT_FLOAT_EQ(block[3], -0.25f);
  std::vector<short> rest(4);
  // Reading goes on at the third frame, now as shorts. There is room for two frames but one is
  // left; the next read gives 0, and reaching the end is no failure.
  ASSERT_EQ(file.value().read(std::span<short>(rest)), 1u);
  EXPECT_EQ(rest[1], 32767);
  EXPECT_EQ(file.value().read(std::span<short>(rest)), 0u);
  EXPECT_FALSE(file.value().failure());
}

TEST(SoundFileReader, FilesThatAreNotSoundFailWithTheLibrarysText) {
  test_support::TempDir dir;
  auto text = base::SoundFileReader::open(write_file(dir.path() / "a.wav", "not a sound file at all"));
  ASSERT_FALSE(text);
  EXPECT_FALSE(text.error().empty());
  auto missing = base::SoundFileReader::open(dir.path() / "missing.wav");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
}

}  // namespace
