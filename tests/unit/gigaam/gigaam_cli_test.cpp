// sonolith-cli gigaam prints what a generated GigaAM model hears in a WAV file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "test_support/gigaam_test_model.h"
#include "test_support/program_run.h"
#include "test_support/temp_dir.h"

namespace {

// A 16 kHz mono 16-bit PCM WAV file.
void write_wav(const std::filesystem::path& path, const std::vector<float>& samples) {
  // The bytes are copied as they lie in memory, which gives WAV's little-endian order on a
  // little-endian host.
  auto put32 = [](std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
  auto put16 = [](std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); };
  const auto data_bytes = static_cast<uint32_t>(samples.size() * 2);
  std::string wav = "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data chunk's header make 36, plus the samples.
  put32(wav, 36 + data_bytes);
  wav += "WAVEfmt ";
  put32(wav, 16);
  put16(wav, 1);
  put16(wav, 1);
  put32(wav, 16000);
  // Bytes per second: 16000 samples of 2 bytes each.
  put32(wav, 32000);
  put16(wav, 2);
  put16(wav, 16);
  wav += "data";
  put32(wav, data_bytes);
  // Samples must lie within -1 to 1 to fit 16 bits: 0.5 gives 16383.5, rounded to 16384, and -1
  // gives -32767. The last cast keeps the bits of negative values.
  for (float s : samples) put16(wav, static_cast<uint16_t>(static_cast<int16_t>(std::lround(s * 32767.0f))));
  std::ofstream(path, std::ios::binary) << wav;
}

TEST(SonolithCliGigaam, PrintsTheTextOfAGeneratedModel) {
  test_support::TempDir temp;
  std::vector<std::string> tokens(64, "x");
  tokens[0] = "<blk>";
  // The token's index matches the band of the tone below. Its leading word mark becomes a space
  // that is trimmed from the printed text.
  tokens[44] = "\u2581да";
  const auto dir = temp.path() / "gigaam";
  ASSERT_TRUE(test_support::write_gigaam_dir(dir, test_support::band_echo_graph(), test_support::vocab_text(tokens)));
  std::vector<float> audio(1600, 0.0f);
  test_support::append_tone(audio, test_support::band_centre_hz(44), 4800);
  audio.resize(audio.size() + 1600, 0.0f);
  write_wav(temp.path() / "yes.wav", audio);

  auto run = test_support::run_captured(
      {SONOLITH_CLI_PROGRAM, "gigaam", dir.string(), (temp.path() / "yes.wav").string(), "--threads", "1"}, {},
      temp.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The comparison is exact, so the text must appear once, however many frames the tone spans, and
  // log lines must stay on the error stream.
  EXPECT_EQ(run.out, "да\n");
  EXPECT_NE(run.err.find("Loaded vocabulary with 64 tokens, blank_idx=0"), std::string::npos) << run.err;

  // A folder without a model says so and fails.
  auto missing = test_support::run_captured({SONOLITH_CLI_PROGRAM, "gigaam", (temp.path() / "none").string(),
                                             (temp.path() / "yes.wav").string(), "--precision", "fp32"},
                                            {}, temp.path());
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("model not found: " + (temp.path() / "none" / "model.onnx").string()), std::string::npos)
      << missing.err;
}

}  // namespace
