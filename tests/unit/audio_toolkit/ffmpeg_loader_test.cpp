// The external decoder against stand-in ffmpeg/ffprobe scripts for every way a run can go wrong, and once
// against the real programs.
#include "audio_toolkit/audio_file_loader.h"
#include "audio_toolkit/demuxer_choice.h"
#include "audio_toolkit/ffmpeg_loader.h"
#include "unit/audio_toolkit/program_fixture.h"
#include "unit/audio_toolkit/sound_file_fixture.h"

#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace velmar::audio_toolkit {
namespace {

using test_support::TempDir;
using namespace std::chrono_literals;

// Logger the decoder writes to. The capture and the level change must both use this exact name, or
// the expected texts are not found.
constexpr const char* kLogTarget = "velmar_lib::audio_toolkit::audio::ffmpeg_loader";

using test::read_text;
using test::write_script;

// A folder of stand-in programs; "-version" answers 0 unless the case says otherwise.
struct FakePrograms {
  // Declared before media, whose initialiser needs the folder's path; members are initialised in
  // order of declaration.
  TempDir dir;
  std::filesystem::path media = dir.path() / "talk.mp3";

  // Each script first writes its arguments with ">", so the .args file describes the latest run
  // only. The version check exits before the decode body, which keeps a case's failure or output
  // out of the availability answer. Without an ffprobe body no such script is written, and the
  // search folder then holds no ffprobe.
  FakePrograms(const std::string& ffmpeg_decode, const std::optional<std::string>& ffprobe) {
    std::ofstream(media) << "not read by the stand-ins";
    write_script(dir.path() / "ffmpeg", "echo \"$@\" > '" + (dir.path() / "ffmpeg.args").string() +
                                            "'\nif [ \"$1\" = -version ]; then exit 0; fi\n" + ffmpeg_decode);
    if (ffprobe)
      write_script(dir.path() / "ffprobe",
                   "echo \"$@\" > '" + (dir.path() / "ffprobe.args").string() + "'\n" + *ffprobe);
  }
  // Searches the temporary folder alone, so installed programs cannot stand in for the scripts,
  // and gives the version and probe runs the same limit.
  ExternalDecoderOptions options(std::chrono::milliseconds limit = 10s) const {
    ExternalDecoderOptions o;
    o.search = {dir.path()};
    o.version_limit = limit;
    o.probe_limit = limit;
    return o;
  }
};

struct RunCase {
  const char* name;
  std::string ffmpeg;                  // the decode run's script body
  std::optional<std::string> ffprobe;  // none: no ffprobe program at all
  std::string error;                   // empty: success expected
  std::size_t samples = 0;
  // The values the reports must end with; earlier ones may come before them.
  std::vector<unsigned> progress;
  std::string log;  // a text the runner's log must hold
};

TEST(ExternalDecoder, EveryRunOutcome) {
  // Output is four-byte floats at 16,000 samples per second. Ten bytes thus give two samples and
  // two bytes left over, which are dropped with a log line. A probe of 2.5 s estimates 40,000
  // samples, so 80,000 bytes are 20,000 samples, half way, reported as 17 before the closing 30. A
  // missing, failing or unreadable probe only makes the estimate 0 and the decode still succeeds.
  // A claimed year, 31,536,000 s or 8,760 h, is refused even though the decoder would write just
  // eight bytes.
  const std::vector<RunCase> cases = {
      {"ten bytes",
       "head -c 10 /dev/zero",
       std::string("echo 1.0"),
       "",
       2,
       {30},
       "ffmpeg output length 10 is not aligned"},
      {"nothing written", "exit 0", std::string("echo 1.0"), "ffmpeg produced no audio samples"},
      {"decoder fails", "echo '  bad header' >&2; echo 'second line' >&2; exit 1", std::string("echo 1.0"),
       "ffmpeg failed to decode audio: bad header\nsecond line"},
      // Shown on a page: every byte that is not UTF-8, an overlong form included, becomes U+FFFD.
      {"decoder's message is not UTF-8", "printf 'bad \\300\\240 \\377 name' >&2; exit 1", std::string("echo 1.0"),
       "ffmpeg failed to decode audio: bad \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD name"},
      {"no ffprobe", "head -c 8 /dev/zero", std::nullopt, "", 2, {30}, "(est. 0 samples)"},
      {"ffprobe says N/A", "head -c 8 /dev/zero", std::string("echo N/A"), "", 2, {30}, "(est. 0 samples)"},
      {"ffprobe fails", "head -c 8 /dev/zero", std::string("exit 3"), "", 2, {30}, "(est. 0 samples)"},
      {"progress from the estimate",
       "head -c 80000 /dev/zero",
       std::string("echo 2.5"),
       "",
       20000,
       {17, 30},
       "(est. 40000 samples)"},
      {"ffprobe claims a year",
       "head -c 8 /dev/zero",
       std::string("echo 31536000"),
       "{path} is too long to transcribe with the memory available: 8760.0 h (at most ",  // this machine's memory
       0,
       {},
       "(est. 504576000000 samples)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePrograms fakes(c.ffmpeg, c.ffprobe);
    ExternalDecoder decoder(fakes.options());
    ASSERT_TRUE(decoder.ffmpeg_available());
    test_support::LogCapture log(kLogTarget);
    // Set before the decode so that messages down to debug level are recorded, whatever level the
    // logger had.
    base::log::get(kLogTarget)->set_level(spdlog::level::debug);
    std::vector<unsigned> reports;
    auto decoded = decoder.decode_with_ffmpeg(fakes.media, [&](std::uint8_t p) { reports.push_back(p); });
    if (c.error.empty()) {
      ASSERT_TRUE(decoded) << decoded.error();
      EXPECT_EQ(decoded.value().size(), c.samples);
      // Reads may arrive in smaller pieces: the rising values end with the expected ones.
      ASSERT_GE(reports.size(), c.progress.size());
      // Compares from the back: reports of 9, 17, 30 would match an expected 17, 30. The size
      // check before it keeps the reverse walk from running past the start of a shorter list.
      EXPECT_TRUE(std::equal(c.progress.rbegin(), c.progress.rend(), reports.rbegin()));
      // Equal neighbours are accepted; only a falling value fails.
      EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    } else {
      ASSERT_FALSE(decoded);
      std::string expected = c.error;
      // The temporary folder's name is known only at run time, so the table holds a marker for the
      // path, replaced here in the quoted form that messages use.
      if (auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, quoted_path(fakes.media));
      // What fits in the memory of the machine that runs the test is not known here.
      if (expected.ends_with("(at most ")) {
        EXPECT_TRUE(decoded.error().starts_with(expected)) << decoded.error();
      } else {
        EXPECT_EQ(decoded.error(), expected);
      }
    }
    if (!c.log.empty()) {
      EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
    }
  }
}

TEST(ExternalDecoder, TheFileReachesBothProgramsOnlyAsAnAbsoluteFileAddress) {
  FakePrograms fakes("head -c 8 /dev/zero", std::string("echo 1.0"));
  // A name that would read as an option or a URL if it were passed bare.
  auto tricky = fakes.dir.path() / "-i http:x.mp3";
  std::ofstream(tricky) << "x";
  ExternalDecoder decoder(fakes.options());
  // An empty progress callback is accepted. This one call runs both programs, so both argument
  // files exist afterwards, and ffmpeg's holds the decode run even if a version run went before
  // it.
  ASSERT_TRUE(decoder.decode_with_ffmpeg(tricky, {}));
  std::string address = "file:" + tricky.string();
  // The script's echo joins the arguments with spaces and ends with a newline, hence the shape of
  // the expected text. The output options ask for one channel at 16,000 Hz as raw 32-bit floats on
  // standard output, the form in which the decoder counts samples. The whitelists must stand
  // before -i, because ffmpeg applies options to the input that follows them.
  EXPECT_EQ(read_text(fakes.dir.path() / "ffmpeg.args"),
            std::string("-nostdin -hide_banner -loglevel error -protocol_whitelist file -format_whitelist ") +
                process_allowed_demuxers() + " -i " + address +
                " -vn -sn -dn -map 0:a:0? -ac 1 -ar 16000 -f f32le pipe:1\n");
  EXPECT_EQ(read_text(fakes.dir.path() / "ffprobe.args"),
            std::string("-v error -protocol_whitelist file -format_whitelist ") + process_allowed_demuxers() +
                " -show_entries format=duration -of default=noprint_wrappers=1:nokey=1 " + address + "\n");
}

TEST(ExternalDecoder, AvailabilityIsAskedOnceAndAVersionRunThatHangsIsKilledAndReaped) {
  TempDir dir;
  auto pid_file = dir.path() / "pid";
  auto count_file = dir.path() / "count";
  // The count file is appended to, so its lines are the number of runs. With exec, sleep takes
  // over the shell's process, so the recorded id belongs to the process that hangs and not to a
  // parent that is already gone.
  write_script(dir.path() / "ffmpeg",
               "echo x >> '" + count_file.string() + "'\necho $$ > '" + pid_file.string() + "'\nexec sleep 30");
  ExternalDecoderOptions options;
  options.search = {dir.path()};
  options.version_limit = 300ms;
  ExternalDecoder decoder(options);
  EXPECT_FALSE(decoder.ffmpeg_available());
  EXPECT_FALSE(decoder.ffmpeg_available());
  // Two questions, one line: a negative answer is remembered as well, so a hanging program costs
  // its time limit once.
  EXPECT_EQ(read_text(count_file), "x\n");
  pid_t pid = std::stoi(read_text(pid_file));
  // Reaped: not even a zombie is left to signal.
  EXPECT_EQ(::kill(pid, 0), -1);
  // ESRCH means that no such process exists. A killed child nobody had waited for would still
  // accept signal 0, and the call would have returned 0.
  EXPECT_EQ(errno, ESRCH);
}

// A program that is found but exits with 1, and a folder that does not exist, both give a plain
// "no" and not an error of their own.
TEST(ExternalDecoder, UnavailableWhenVersionFailsOrTheProgramIsMissing) {
  TempDir dir;
  write_script(dir.path() / "ffmpeg", "exit 1");
  ExternalDecoderOptions failing;
  failing.search = {dir.path()};
  EXPECT_FALSE(ExternalDecoder(failing).ffmpeg_available());
  ExternalDecoderOptions empty;
  empty.search = {dir.path() / "nowhere"};
  EXPECT_FALSE(ExternalDecoder(empty).ffmpeg_available());
}

TEST(ExternalDecoder, AHangingProbeEndsAtItsLimit) {
  // The probe would sleep for 30 s against a limit of 300 ms. The caller gets the general failure
  // text, which does not mention the time limit.
  FakePrograms fakes("head -c 8 /dev/zero", std::string("echo $$ > '/dev/null'; exec sleep 30"));
  ExternalDecoder decoder(fakes.options(300ms));
  auto probed = decoder.probe_duration_ffprobe(fakes.media);
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error(), "ffprobe failed");
}

TEST(ExternalDecoder, ProgramSearchSkipsEmptyAndRelativePathEntries) {
  // The leading, doubled and trailing colons make empty entries, which a shell would take as the
  // current folder; "bin" and "./tools" also depend on it. Dropping them keeps the choice of
  // program independent of where the process was started. The folder given first is searched
  // first, and an empty one adds nothing.
  auto folders = platform::program_search_from("/opt/velmar", std::string(":bin:./tools:/usr/bin::/usr/local/bin:"));
  EXPECT_EQ(folders, (std::vector<std::filesystem::path>{"/opt/velmar", "/usr/bin", "/usr/local/bin"}));
  EXPECT_EQ(platform::program_search_from("", std::nullopt), std::vector<std::filesystem::path>{});
}

TEST(ExternalDecoder, EstimatesAndExtensions) {
  // 2.5 s × 16,000 = 40,000. Negative and NaN durations count as no estimate, and 1e30 stops at
  // the largest value, since converting a double that does not fit the integer type is undefined
  // in C++.
  EXPECT_EQ(estimated_sample_count(2.5), 40000u);
  EXPECT_EQ(estimated_sample_count(-1.0), 0u);
  EXPECT_EQ(estimated_sample_count(std::nan("")), 0u);
  EXPECT_EQ(estimated_sample_count(1e30), std::numeric_limits<std::uint64_t>::max());
  for (const char* e : {"ts", "webm", "m2ts", "mpeg", "opus", "mp4", "m4a", "mov", "mkv", "avi", "wmv", "aac", "mpg",
                        "mp3", "3gp", "oga"})
    EXPECT_TRUE(needs_ffmpeg(e)) << e;
  // "MP3" is not matched because the comparison is case-sensitive. The routing test below expects
  // UPPER.MP3 to reach ffmpeg, so the loader has to lower the extension before it asks.
  for (const char* e : {"", "wav", "flac", "ogg", "MP3", "bak"}) {
    EXPECT_FALSE(needs_ffmpeg(e)) << e;
  }
  // Quotes and backslashes inside the path are escaped with a backslash, so the end of a quoted
  // path stays clear in a message.
  EXPECT_EQ(quoted_path("/a/\"b\"\\c"), "\"/a/\\\"b\\\"\\\\c\"");
}

// The loader's choice of road, with a stand-in ffmpeg that answers a known signal.
TEST(AudioFileLoaderRouting, ListedExtensionsAndLargeFilesGoToFfmpegFirst) {
  TempDir dir;
  // Two samples of 0.5 (0x3f000000, little-endian).
  write_script(dir.path() / "ffmpeg",
               "if [ \"$1\" = -version ]; then exit 0; fi\nprintf '\\000\\000\\000\\077\\000\\000\\000\\077'");
  write_script(dir.path() / "ffprobe", "echo 1.0");
  ExternalDecoderOptions options;
  options.search = {dir.path()};
  ExternalDecoder decoder(options);

  std::vector<float> tone(800, 0.25f);
  // Writes WAV content under whatever name is given, so the name and size alone vary between
  // routes, and the in-process road can still read "kept.mp3.bak".
  auto write_wav = [&](const std::string& name) {
    test::write_sound_file(dir.path() / name, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, tone);
    return dir.path() / name;
  };
  struct Route {
    std::filesystem::path path;
    bool external;
  };
  // A large WAV: exactly at the threshold, and one byte below it (the header's sizes are left as they were;
  // the extra bytes are ignored by the in-process road).
  auto large = write_wav("large.wav");
  // The threshold itself already counts as large; one byte less stays in process.
  std::filesystem::resize_file(large, kLargeAudioFileBytes);
  auto below = write_wav("below.wav");
  std::filesystem::resize_file(below, kLargeAudioFileBytes - 1);
  const std::vector<Route> routes = {
      {write_wav("lower.mp3"), true},
      {write_wav("UPPER.MP3"), true},
      {write_wav("kept.mp3.bak"), false},
      {write_wav("plain.wav"), false},
      {large, true},
      {below, false},
  };
  for (const auto& r : routes) {
    SCOPED_TRACE(r.path.filename().string());
    auto decoded = decode_audio_file(r.path, {}, decoder);
    ASSERT_TRUE(decoded) << decoded.error();
    if (r.external) {
      EXPECT_EQ(decoded.value(), (std::vector<float>{0.5f, 0.5f}));
    } else {
      ASSERT_GE(decoded.value().size(), 800u);
      // The tolerance covers the rounding to 16-bit samples in the file.
      EXPECT_NEAR(decoded.value()[0], 0.25f, 1e-3);
    }
  }
}

TEST(AudioFileLoaderRouting, WhenFfmpegFailsOneWarningAndTheInProcessRoadDecides) {
  TempDir dir;
  // Passes the version check and fails only in the decode, so ffmpeg is really tried before the
  // loader falls back.
  write_script(dir.path() / "ffmpeg", "if [ \"$1\" = -version ]; then exit 0; fi\necho broken >&2; exit 1");
  ExternalDecoderOptions options;
  options.search = {dir.path()};
  ExternalDecoder decoder(options);
  std::vector<float> tone(1600, 0.25f);
  // WAV data under an .mp3 name: the extension sends it to ffmpeg first, and the in-process road
  // can then decode it from its content.
  test::write_sound_file(dir.path() / "talk.mp3", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, tone);
  test_support::LogCapture log("velmar_lib::audio_toolkit::audio::file_loader");
  std::vector<unsigned> reports;
  auto decoded = decode_audio_file(
      dir.path() / "talk.mp3", [&](std::uint8_t p) { reports.push_back(p); }, decoder);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded.value().size(), 1600u);
  std::string expected = "warning ffmpeg decode failed for \"" + (dir.path() / "talk.mp3").string() +
                         "\": ffmpeg failed to decode audio: broken; trying the built-in decoder";
  EXPECT_NE(log.text().find(expected), std::string::npos) << log.text();
  ASSERT_FALSE(reports.empty());
  // The caller sees progress run from 5 to 30 even though the first road failed on the way.
  EXPECT_EQ(reports.front(), 5u);
  EXPECT_EQ(reports.back(), 30u);
}

TEST(ExternalDecoder, RealProgramsDecodeAStereoFile) {
  auto ffmpeg = platform::find_program("ffmpeg", platform::default_program_search());
  auto ffprobe = platform::find_program("ffprobe", platform::default_program_search());
  if (!ffmpeg || !ffprobe) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  TempDir dir;
  std::vector<float> stereo;
  // One second of interleaved stereo, left then right, with different levels so that the mix can
  // be told from a copy of either channel.
  for (int i = 0; i < 44100; ++i) {
    stereo.push_back(0.5f);
    stereo.push_back(0.25f);
  }
  test::write_sound_file(dir.path() / "stereo.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, stereo);
  ExternalDecoder decoder;
  ASSERT_TRUE(decoder.ffmpeg_available());
  auto seconds = decoder.probe_duration_ffprobe(dir.path() / "stereo.wav");
  ASSERT_TRUE(seconds) << seconds.error();
  EXPECT_NEAR(seconds.value(), 1.0, 0.01);
  std::vector<unsigned> reports;
  auto decoded = decoder.decode_with_ffmpeg(dir.path() / "stereo.wav", [&](std::uint8_t p) { reports.push_back(p); });
  ASSERT_TRUE(decoded) << decoded.error();
  // 44,100 input frames become about 16,000 samples; the margin allows for a resampler that ends
  // slightly early or late. Sample 8000, checked next, lies in the middle, away from effects at
  // the edges, and should be near 0.53, where a plain average would give 0.375.
  EXPECT_NEAR(static_cast<double>(decoded.value().size()), 16000.0, 64.0);
  // ffmpeg's own stereo-to-mono mix (-3 dB per channel), unchanged: (0.5 + 0.25) × 0.707.
  EXPECT_NEAR(decoded.value()[8000], 0.75f * std::sqrt(0.5f), 0.01f);
  EXPECT_EQ(reports.back(), 30u);
}

}  // namespace
}  // namespace velmar::audio_toolkit
