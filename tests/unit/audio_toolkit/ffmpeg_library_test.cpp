// The decoder's FFmpeg functions, taken from the libraries at first use: the libraries the program was
// built with give every function; a missing library or one without them is an error naming it.
#include "audio_toolkit/ffmpeg_library.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using velmar::audio_toolkit::FfmpegLibraryNames;

TEST(FfmpegLibraryTest, BuiltLibrariesGiveEveryFunction) {
  const auto& library = velmar::audio_toolkit::ffmpeg_library();
  ASSERT_TRUE(library.ok()) << library.error();
  // A call through the table reaches the library.
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  ASSERT_EQ(library.value().av_strerror(AVERROR_EOF, text, sizeof text), 0);
  EXPECT_STREQ(text, "End of file");
  EXPECT_NE(library.value().avcodec_find_decoder(AV_CODEC_ID_PCM_S16LE), nullptr);
}

struct Unusable {
  const char* what;
  FfmpegLibraryNames (*names)();
  std::string error_start;
};

class FfmpegUnusableLibraryTest : public testing::TestWithParam<Unusable> {};

TEST_P(FfmpegUnusableLibraryTest, IsAnErrorNamingTheLibrary) {
  auto library = velmar::audio_toolkit::open_ffmpeg_library(GetParam().names());
  ASSERT_FALSE(library.ok());
  EXPECT_EQ(library.error().rfind(GetParam().error_start, 0), 0u) << library.error();
}

FfmpegLibraryNames with_codec(std::string avcodec) {
  auto names = velmar::audio_toolkit::built_ffmpeg_library_names();
  names.avcodec = std::move(avcodec);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Libraries, FfmpegUnusableLibraryTest,
                         testing::Values(Unusable{"missing", [] { return with_codec("libavcodec-velmar-absent.so.1"); },
                                                  "Failed to load FFmpeg (libavcodec-velmar-absent.so.1): "},
                                         // A real library that is not FFmpeg's.
                                         Unusable{"foreign", [] { return with_codec("libz.so.1"); },
                                                  "Failed to load FFmpeg (libz.so.1): no av_packet_alloc"}),
                         [](const testing::TestParamInfo<Unusable>& row) { return std::string(row.param.what); });

}  // namespace
