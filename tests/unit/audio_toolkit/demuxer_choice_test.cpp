// Which demuxers the decoding roads may use: every one that reads only its own file, none that opens what a
// file names or opens its input by itself.
#include "audio_toolkit/demuxer_choice.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <set>
#include <sstream>
#include <string>

namespace velmar::audio_toolkit {
namespace {

// Splits at commas and puts the pieces in a set, so a later lookup compares whole names: "image2"
// is not found merely because "image2pipe" is listed. An empty list gives an empty set.
std::set<std::string> names_of(const std::string& list) {
  std::set<std::string> names;
  std::stringstream in(list);
  for (std::string name; std::getline(in, name, ',');) names.insert(name);
  return names;
}

TEST(DemuxerChoice, RefusesDemuxersThatOpenWhatAFileNamesOrOpenTheirInputThemselves) {
  // Each row pairs a demuxer's comma-separated names and flags with the expected refusal.
  // AVFMT_NOFILE refuses even an unknown name such as "some_device", while the other flags used
  // here decide nothing: "mov" carries one and passes. "image2pipe" has to pass beside a refused
  // "image2", so a name may not be matched by its beginning.
  const std::vector<std::pair<DemuxerEntry, bool>> cases = {
      {{"tta", 0}, false},
      {{"mov,mp4,m4a,3gp,3g2,mj2", AVFMT_NOTIMESTAMPS}, false},
      {{"image2pipe", 0}, false},
      {{"png_pipe", 0}, false},
      {{"hls", AVFMT_NOGENSEARCH}, true},
      {{"concat", 0}, true},
      {{"dash", 0}, true},
      {{"imf", 0}, true},
      {{"sdp", 0}, true},
      {{"mlv", 0}, true},
      {{"vobsub", 0}, true},
      {{"alias_pix", 0}, true},
      {{"image2", AVFMT_NOFILE}, true},
      {{"some_device", AVFMT_NOFILE}, true},  // an input device, as the ffmpeg program registers them
      {{"other,hls", 0}, true},               // refused by any of its names
  };
  for (const auto& [demuxer, refused] : cases) {
    SCOPED_TRACE(demuxer.name);
    EXPECT_EQ(opens_other_resources(demuxer), refused);
  }
}

TEST(DemuxerChoice, RefusesDemuxersThatGenerateTheirAudioFromADescription) {
  const std::vector<std::pair<DemuxerEntry, bool>> cases = {
      {{"sbg", 0}, true},                                                     // tone schedules
      {{"libgme", 0}, true},                                                  // emulated console sound programs
      {{"libopenmpt", 0}, true},                                              // tracker modules
      {{"libmodplug", 0}, true},   {{"wav", 0}, false}, {{"mmf", 0}, false},  // ringtones of recorded samples
      {{"tedcaptions", 0}, false},
  };
  // In this table the overall refusal has to agree with the synthesis check alone, so "wav", "mmf"
  // and "tedcaptions" may not be refused for some other reason either.
  for (const auto& [demuxer, refused] : cases) {
    SCOPED_TRACE(demuxer.name);
    EXPECT_EQ(synthesises_audio(demuxer), refused);
    EXPECT_EQ(refused_demuxer(demuxer), refused);
  }
  // Allowed names keep the order of the entries they came from.
  EXPECT_EQ(allowed_demuxer_list({{"wav", 0}, {"sbg", 0}, {"libopenmpt", 0}, {"flac", 0}}), "wav,flac");
}

TEST(DemuxerChoice, TheListNamesEveryNameOfEveryAllowedDemuxerButNoneARefusedOneAnswersTo) {
  // The second "wav" adds nothing, and "webm" is left out although "matroska,webm" is allowed,
  // because the refused last entry also answers to it. A refused name therefore counts against
  // entries that come before it, so the list cannot be settled in one forward pass.
  EXPECT_EQ(allowed_demuxer_list({{"wav", 0},
                                  {"matroska,webm", 0},
                                  {"hls", 0},
                                  {"image2", AVFMT_NOFILE},
                                  {"image2pipe", 0},
                                  {"wav", 0},
                                  {"webm,some_device", AVFMT_NOFILE}}),
            "wav,matroska,image2pipe");
  EXPECT_EQ(allowed_demuxer_list({}), "");
}

TEST(DemuxerChoice, TheLoadedLibrariesGiveTheAudioContainersAndNoPlaylistOrSequence) {
  // This list comes from the demuxers the loaded libraries register, not from a table in the test,
  // so it also shows that the rules fit the real names.
  auto names = names_of(process_allowed_demuxers());
  for (const char* allowed :
       {"wav", "mp3", "flac", "ogg", "matroska", "mov", "tta", "voc", "caf", "w64", "ac3", "aiff", "ape", "wv"})
    EXPECT_TRUE(names.contains(allowed)) << allowed;
  for (const char* refused : {"hls", "concat", "dash", "sdp", "rtsp", "rtp", "sap", "image2", "imf", "mlv", "lavfi",
                              "sbg", "libgme", "libopenmpt"})
    EXPECT_FALSE(names.contains(refused)) << refused;
}

}  // namespace
}  // namespace velmar::audio_toolkit
