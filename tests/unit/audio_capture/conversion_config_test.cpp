// What a device delivers becomes mono floats, and which configuration a device is opened with.
#include <gtest/gtest.h>

#include <climits>

#include "audio_toolkit/input_config.h"
#include "audio_toolkit/sample_convert.h"
#include "capture_fixture.h"
#include "platform/fake_audio_host.h"
#include "test_support/log_capture.h"

namespace velmar::audio_toolkit {
namespace {

using platform::SampleFormat;
using velmar::test::block_of;

TEST(SampleConvertTest, FormatsAndChannelMixing) {
  // Integers are scaled by half their range: U8 255 becomes (255 - 128) / 128 = 0.9921875, and I8
  // 64 becomes 64 / 128 = 0.5. Floats pass unclamped, so -2.0 stays. Channels are averaged: the
  // I16 pair 16384 and -16384 gives 0, and the fifth sample has no partner, so it is dropped.
  struct Row {
    const char* what;
    SampleFormat format;
    std::uint16_t channels;
    std::vector<std::byte> block;
    std::vector<float> expected;
  } rows[] = {
      {"I16 stereo, trailing half frame dropped",
       SampleFormat::I16,
       2,
       block_of<int16_t>({16384, -16384, 32767, 32767, 1}),
       {0.0f, 32767.0f / 32768.0f}},
      {"U8", SampleFormat::U8, 1, block_of<uint8_t>({128, 0, 255}), {0.0f, -1.0f, 0.9921875f}},
      {"I8", SampleFormat::I8, 1, block_of<int8_t>({-128, 64}), {-1.0f, 0.5f}},
      {"I32", SampleFormat::I32, 1, block_of<int32_t>({INT32_MIN, 1 << 30}), {-1.0f, 0.5f}},
      {"F32 unchanged", SampleFormat::F32, 1, block_of<float>({0.25f, -2.0f}), {0.25f, -2.0f}},
      {"F32 three channels averaged",
       SampleFormat::F32,
       3,
       block_of<float>({0.3f, 0.6f, 0.9f}),
       {(0.3f + 0.6f + 0.9f) / 3.0f}},
      {"I24 refused", SampleFormat::I24, 1, std::vector<std::byte>(6), {}},
  };
  // Shared by the rows on purpose: the refused I24 row finds the previous row's value in it and
  // must still leave it empty.
  std::vector<float> out = {42.0f};  // replaced, not appended to
  for (const auto& row : rows) {
    convert_to_mono(row.block, row.format, row.channels, out);
    // The floats are compared exactly, which is why the three channel row spells out its sum and
    // division instead of a rounded 0.6.
    EXPECT_EQ(out, row.expected) << row.what;
  }
  EXPECT_TRUE(is_capture_format(SampleFormat::U8));
  for (auto refused : {SampleFormat::I24, SampleFormat::I64, SampleFormat::U16, SampleFormat::U32, SampleFormat::U64,
                       SampleFormat::F64})
    EXPECT_FALSE(is_capture_format(refused)) << platform::to_text(refused);
}

TEST(InputConfigTest, ChoosesTheBestFormatAtTheDefaultRate) {
  using Input = platform::FakeAudioHost::Input;
  auto input = [](platform::StreamConfig def, std::vector<platform::ConfigRange> ranges) {
    Input in;
    in.info = {"dev", "Device"};
    in.default_config = def;
    in.ranges = std::move(ranges);
    return in;
  };
  // The default config supplies the rate, the chosen range the format and channel count: in the
  // first row 48000 lies in both ranges and F32 wins, giving 1 channel although the default has 2.
  // Range ends count as inside, as 16000 does in the third row. In the last row 22050 is below
  // 44100, so the default comes back whole, even with I24, a format the recorder then refuses when
  // it opens.
  struct Row {
    const char* what;
    Input device;
    platform::StreamConfig expected;
    const char* warning;
  } rows[] = {
      {"F32 outranks I16",
       input({2, 48000, SampleFormat::F32},
             {{2, 44100, 48000, SampleFormat::I16}, {1, 48000, 48000, SampleFormat::F32}}),
       {1, 48000, SampleFormat::F32},
       nullptr},
      {"I16 outranks I32",
       input({2, 44100, SampleFormat::I32}, {{2, 8000, 96000, SampleFormat::I32}, {1, 8000, 96000, SampleFormat::I16}}),
       {1, 44100, SampleFormat::I16},
       nullptr},
      {"first of equal rank",
       input({2, 16000, SampleFormat::U8}, {{4, 8000, 16000, SampleFormat::I16}, {1, 8000, 16000, SampleFormat::I16}}),
       {4, 16000, SampleFormat::I16},
       nullptr},
      {"no range at the default rate",
       input({2, 22050, SampleFormat::I24}, {{1, 44100, 48000, SampleFormat::F32}}),
       {2, 22050, SampleFormat::I24},
       "No supported config matched device default rate 22050, using default config"},
  };
  for (auto& row : rows) {
    platform::FakeAudioHost host;
    host.set_inputs({row.device});
    // Must exist before the choice is made, since the warning is logged during that call.
    test_support::LogCapture log("velmar_lib::audio_toolkit::audio::recorder");
    auto chosen = choose_input_config(host, row.device.info);
    ASSERT_TRUE(chosen) << row.what;
    EXPECT_EQ(chosen.value().channels, row.expected.channels) << row.what;
    EXPECT_EQ(chosen.value().sample_rate, row.expected.sample_rate) << row.what;
    EXPECT_EQ(chosen.value().format, row.expected.format) << row.what;
    // Rows without a warning hold a null pointer, which must not reach find().
    if (row.warning) {
      EXPECT_NE(log.text().find(row.warning), std::string::npos) << log.text();
    }
  }
}

TEST(InputConfigTest, RangeAndDefaultFailures) {
  platform::FakeAudioHost host;
  auto in = platform::FakeAudioHost::simple_input("Mic");
  // Failing to list the ranges is not fatal: the device default is used and the reason goes to the
  // log.
  in.ranges_error = base::err("no ranges");
  host.set_inputs({in});
  test_support::LogCapture log("velmar_lib::audio_toolkit::audio::recorder");
  auto chosen = choose_input_config(host, in.info);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen.value().format, SampleFormat::F32);
  EXPECT_NE(log.text().find("Could not enumerate input configs (no ranges), using device default"), std::string::npos);

  in.config_error = base::err("device busy", platform::kAudioAccessDenied);
  // The host was given a copy of the input, so the changed one has to be set again. It still
  // carries the ranges error, but the default config's error is the one returned, because without
  // a default there is nothing to fall back on.
  host.set_inputs({in});
  auto failed = choose_input_config(host, in.info);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "device busy");
  EXPECT_EQ(failed.failure().kind, platform::kAudioAccessDenied) << "the host's kind passes on";
}

TEST(InputConfigTest, LevelWindowFollowsTheRate) {
  // The values fit the power of two nearest to rate / 30: 44100 / 30 = 1470 is closer to 1024 than
  // to 2048, while 48000 / 30 = 1600 is past the midpoint of 1536. The last case, 23040 / 30 =
  // 768, pins down the tie between 512 and 1024.
  EXPECT_EQ(level_window_size(8000), 256u);
  EXPECT_EQ(level_window_size(16000), 512u);
  EXPECT_EQ(level_window_size(44100), 1024u);
  EXPECT_EQ(level_window_size(48000), 2048u);
  EXPECT_EQ(level_window_size(23040), 512u) << "768 lies halfway: the smaller wins";
}

}  // namespace
}  // namespace velmar::audio_toolkit
