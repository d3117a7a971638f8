// What a hostile file cannot make the loader do: read another file through a playlist or a file list, hold
// its thread past a time limit or a cancel, or fill the memory with audio longer than it can hold.
#include "audio_toolkit/audio_file_loader.h"
#include "audio_toolkit/decode_limits.h"
#include "audio_toolkit/ffmpeg_loader.h"
#include "unit/audio_toolkit/program_fixture.h"
#include "unit/audio_toolkit/sound_file_fixture.h"

#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <iterator>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace velmar::audio_toolkit {
namespace {

using test_support::TempDir;
using namespace std::chrono_literals;

using test::read_text;
using test::write_script;

bool real_programs() {
  return platform::find_program("ffmpeg", platform::default_program_search()) &&
         platform::find_program("ffprobe", platform::default_program_search());
}

// Tells whether anyone opened a regular file while it was watched.
class OpenWatch {
 public:
  explicit OpenWatch(const std::filesystem::path& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS);
  }
  ~OpenWatch() { ::close(fd_); }
  bool opened() const {
    alignas(inotify_event) char events[4096];
    return ::read(fd_, events, sizeof events) > 0;
  }

 private:
  int fd_;
};

// Tells whether anyone opened a fifo for reading while it was watched. Opening a fifo nobody writes would
// block the reader for ever: the watch lets such a reader go at once (it reads the end of the data).
class FifoWatch {
 public:
  explicit FifoWatch(std::filesystem::path path) : path_(std::move(path)) {
    thread_ = std::thread([this] {
      while (!done_) {
        int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // succeeds only with a reader
        if (fd >= 0) {
          opened_ = true;
          ::close(fd);
        }
        std::this_thread::sleep_for(5ms);
      }
    });
  }
  ~FifoWatch() {
    done_ = true;
    thread_.join();
  }
  bool opened() const { return opened_; }

 private:
  std::filesystem::path path_;
  std::atomic<bool> done_{false};
  std::atomic<bool> opened_{false};
  std::thread thread_;
};

// A 1 s tone the lists below name.
void write_named_audio(const std::filesystem::path& path) {
  std::vector<float> tone(16000, 0.25f);
  test::write_sound_file(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, tone);
}

struct ListCase {
  const char* name;
  const char* list_name;    // the file handed to the loader
  const char* target_name;  // the file it names, beside it
  // The list's text, naming `target` (absolute) or `target_name` (beside the list).
  std::function<std::string(const std::string& target, const std::string& target_name)> text;
  // How the refusal names the format FFmpeg takes the file for; none for a bare concat list, which is read
  // as one only when the format is named, so it is no format at all.
  const char* refused_as;
};

const std::vector<ListCase>& list_cases() {
  static const std::vector<ListCase> cases = {
      {"HLS playlist", "innocent.mp3", "named.wav",
       [](const std::string& target, const std::string&) {
         return "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1.0,\nfile:" + target + "\n#EXT-X-ENDLIST\n";
       },
       "\"Apple HTTP Live Streaming\" (hls)"},
      {"HLS playlist, relative", "innocent.mp3", "named.wav",
       [](const std::string&, const std::string& name) {
         return "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1.0,\n" + name + "\n#EXT-X-ENDLIST\n";
       },
       "\"Apple HTTP Live Streaming\" (hls)"},
      {"concat list", "innocent.mp3", "named.wav",
       [](const std::string& target, const std::string&) { return "file '" + target + "'\n"; }, nullptr},
      {"ffconcat file", "innocent.mp3", "named.wav",
       [](const std::string&, const std::string& name) { return "ffconcat version 1.0\nfile " + name + "\n"; },
       "\"Virtual concatenation script\" (concat)"},
      // A name with a frame-number pattern, large enough to go to ffmpeg first.
      {"image-sequence pattern", "shot%03d.png", "shot001.png",
       [](const std::string&, const std::string&) { return std::string(kLargeAudioFileBytes, '\0'); },
       "\"image2 sequence\" (image2)"},
  };
  return cases;
}

// Each list goes to ffmpeg first (by its extension or its size), which refuses its format; neither road may
// open the file it names, whether that is an audio file or a fifo that would hold a reader for ever.
TEST(DecodeBounds, APlaylistFileListOrImageSequenceNeverOpensTheFileItNames) {
  if (!real_programs()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
  ExternalDecoder external;
  ASSERT_TRUE(external.ffmpeg_available());
  for (bool fifo : {false, true}) {
    for (const auto& c : list_cases()) {
      SCOPED_TRACE(std::string(c.name) + (fifo ? " naming a fifo" : " naming an audio file"));
      TempDir dir;
      auto target = dir.path() / c.target_name;
      if (fifo)
        ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
      else
        write_named_audio(target);
      auto innocent = dir.path() / c.list_name;
      std::ofstream(innocent, std::ios::binary) << c.text(target.string(), target.filename().string());

      std::optional<OpenWatch> file_watch;
      std::optional<FifoWatch> fifo_watch;
      if (fifo)
        fifo_watch.emplace(target);
      else
        file_watch.emplace(target);
      test_support::LogCapture log("velmar_lib::audio_toolkit::audio::file_loader");
      auto decoded = decode_audio_file(innocent, {}, external);
      auto in_process = decode_with_libraries(innocent, audio_file_extension(innocent), {});
      bool opened = fifo ? fifo_watch->opened() : file_watch->opened();
      EXPECT_FALSE(opened);
      EXPECT_EQ(log.text().find("Format not on whitelist") != std::string::npos, c.refused_as != nullptr) << log.text();
      const std::string answer =
          c.refused_as ? "Refused audio file " + quoted_path(innocent) + ": the format " + c.refused_as + " is not read"
                       : "Failed to open audio file: " + quoted_path(innocent);
      ASSERT_FALSE(decoded) << decoded.value().size() << " samples";
      EXPECT_EQ(decoded.error(), answer);
      ASSERT_FALSE(in_process);
      EXPECT_EQ(in_process.error(), answer);
    }
  }
}

// A fifo handed over as the file itself starts no program and is not waited on: a writer that never comes
// would hold either road until its time limit.
TEST(DecodeBounds, AFifoGivenAsTheFileIsRefusedByBothRoadsAtOnce) {
  TempDir dir;
  auto fifo = dir.path() / "talk.mp3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write_script(dir.path() / "ffprobe", "echo ran >> '" + (dir.path() / "runs").string() + "'\necho 1.0");
  write_script(dir.path() / "ffmpeg", "echo ran >> '" + (dir.path() / "runs").string() +
                                          "'\nif [ \"$1\" = -version ]; then exit 0; fi\nexec cat \"$5\"");
  ExternalDecoderOptions options;
  options.search = {dir.path()};
  ExternalDecoder external(options);
  test_support::LogCapture log("velmar_lib::audio_toolkit::audio::file_loader");
  auto decoded = decode_audio_file(fifo, {}, external);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), "Failed to open audio file: " + quoted_path(fifo));
  EXPECT_NE(log.text().find("ffmpeg failed to decode audio: not a regular file"), std::string::npos) << log.text();
  EXPECT_EQ(read_text(dir.path() / "runs"), "ran\n");  // the availability question alone
  auto probed = external.probe_duration_ffprobe(fifo);
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error(), "ffprobe failed");
  EXPECT_EQ(read_text(dir.path() / "runs"), "ran\n");
}

// A script of 50 bytes declaring a day of generated tones is refused for its format, whatever its name says,
// before any audio is made: by the programs, and by the libraries that answer after them.
TEST(DecodeBounds, AScriptThatGeneratesItsAudioIsRefusedWithoutDecoding) {
  const std::string script = "-SE\n# day of beats\na: 200+10/50\nNOW a\n+24:00:00 a\n";
  ASSERT_EQ(script.size(), 50u);
  TempDir dir;
  ExternalDecoderOptions without_programs;
  without_programs.search = {dir.path() / "none"};
  ExternalDecoder real, none(without_programs);
  ExternalDecoder& external = real_programs() ? real : none;
  const DecodeLimits an_hour{{}, 3600ull * 16000};
  for (const char* name : {"beats.sbg", "beats.mp3", "beats.wav"}) {
    SCOPED_TRACE(name);
    const auto path = dir.path() / name;
    std::ofstream(path, std::ios::binary) << script;
    unsigned most = 0;
    auto decoded = decode_audio_file(
        path, [&](std::uint8_t p) { most = std::max<unsigned>(most, p); }, external, an_hour);
    ASSERT_FALSE(decoded) << decoded.value().size() << " samples";
    EXPECT_EQ(decoded.error(), "Refused audio file " + quoted_path(path) +
                                   ": the format \"SBaGen binaural beats script\" (sbg) is not read");
    EXPECT_EQ(most, 5u) << "no audio was decoded";
    if (!real_programs()) continue;
    auto by_program = real.decode_with_ffmpeg(path, {}, an_hour);
    ASSERT_FALSE(by_program);
    EXPECT_NE(by_program.error().find("Format not on whitelist"), std::string::npos) << by_program.error();
  }
}

// A stand-in program's line that tells its pid to the test.
constexpr const char* kTellPid = "echo $$ > \"$(dirname \"$0\")/pid\"\n";

// Stand-in programs of which one hangs (on a fifo nobody writes, or a long sleep) after telling its pid.
struct HangingPrograms {
  TempDir dir;
  std::filesystem::path media = dir.path() / "talk.mp3";
  std::filesystem::path pid_file = dir.path() / "pid";

  std::filesystem::path fifo = dir.path() / "pipe";

  HangingPrograms(const std::string& probe_body, const std::string& decode_body) {
    std::ofstream(media) << "x";
    ::mkfifo(fifo.c_str(), 0600);
    write_script(dir.path() / "ffprobe", probe_body);
    write_script(dir.path() / "ffmpeg", "if [ \"$1\" = -version ]; then exit 0; fi\n" + decode_body);
  }
  ExternalDecoderOptions options() const {
    ExternalDecoderOptions o;
    o.search = {dir.path()};
    o.decode_base_limit = 300ms;
    o.decode_limit_per_audio_second = 0;
    o.probe_limit = 20s;
    return o;
  }
  // The pid the program wrote, once it has.
  pid_t wait_for_pid() const {
    for (int i = 0; i < 1000; ++i) {
      std::string text = read_text(pid_file);
      if (!text.empty() && text.back() == '\n') return std::stoi(text);
      std::this_thread::sleep_for(5ms);
    }
    return -1;
  }
  bool reaped(pid_t pid) const { return ::kill(pid, SIGKILL) == -1 && errno == ESRCH; }
};

TEST(DecodeBounds, ADecodeThatHangsEndsAtItsTimeLimitAndTheProgramIsReaped) {
  // The decode run waits for a fifo nobody writes, as ffmpeg did for a playlist naming one.
  HangingPrograms fakes("echo 1.0", std::string(kTellPid) + "exec cat \"$(dirname \"$0\")/pipe\"");
  ExternalDecoder decoder(fakes.options());
  auto started = std::chrono::steady_clock::now();
  auto decoded = decoder.decode_with_ffmpeg(fakes.media, {});
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), "ffmpeg did not finish within 1 s");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);  // only catches a hang
  EXPECT_TRUE(fakes.reaped(fakes.wait_for_pid()));
}

TEST(DecodeBounds, TheTimeLimitGrowsWithTheDuration) {
  ExternalDecoderOptions options;
  options.decode_base_limit = 60s;
  options.decode_limit_per_audio_second = 0.25;
  ExternalDecoder decoder(options);
  EXPECT_EQ(decoder.decode_time_limit(0), 60s);
  EXPECT_EQ(decoder.decode_time_limit(-5), 60s);
  EXPECT_EQ(decoder.decode_time_limit(std::nan("")), 60s);
  EXPECT_EQ(decoder.decode_time_limit(3600), 60s + 900s);
  EXPECT_EQ(decoder.decode_time_limit(1e300), 60s + std::chrono::hours(24 * 30));
}

// A cancel ends the run at once, in whichever program it is, and nothing is tried after it.
TEST(DecodeBounds, ACancelKillsAndReapsTheRunningProgramAtOnce) {
  struct Case {
    const char* name;
    std::string probe;
    std::string decode;
  };
  const std::vector<Case> cases = {
      {"while ffmpeg decodes", "echo 100.0", std::string(kTellPid) + "exec sleep 60"},
      {"while ffprobe probes", std::string(kTellPid) + "exec sleep 60", "head -c 8 /dev/zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HangingPrograms fakes(c.probe, c.decode);
    auto options = fakes.options();
    options.decode_base_limit = 60s;
    ExternalDecoder decoder(options);
    std::stop_source cancel;
    std::thread canceller([&] {
      fakes.wait_for_pid();
      cancel.request_stop();
    });
    auto started = std::chrono::steady_clock::now();
    auto decoded = decode_audio_file(fakes.media, {}, decoder, {cancel.get_token(), 0});
    canceller.join();
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), "Cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);  // only catches a hang
    EXPECT_TRUE(fakes.reaped(fakes.wait_for_pid()));
  }
}

// A WAV header claiming `data_bytes` of 8 kHz 8-bit mono audio, in a sparse file that long.
void write_sparse_wav(const std::filesystem::path& path, std::uint32_t data_bytes) {
  auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  std::string header = "RIFF" + u32(36 + data_bytes) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(8000) + u32(8000) +
                       u16(1) + u16(8) + "data" + u32(data_bytes);
  std::ofstream(path, std::ios::binary) << header;
  std::filesystem::resize_file(path, 44 + static_cast<std::uintmax_t>(data_bytes));
}

struct LengthCase {
  const char* name;
  std::function<std::filesystem::path(const std::filesystem::path& dir)> make;
  std::optional<std::string> probe_claim;  // through stand-in programs whose ffprobe claims this; none: in process
  std::uint64_t max_samples;               // the limit given; 0: from `memory`
  std::string error;                       // empty: decodes; "{path}" stands for the quoted path
  MemorySource memory = {};
};

// Fixture files that tell a machine with 64 GiB available and a process limited to 2,048,000,000 bytes of
// address space, 100 MiB of it in use.
MemorySource address_space_limited(const std::filesystem::path& dir) {
  std::ofstream(dir / "meminfo") << "MemTotal: 67108864 kB\nMemAvailable: 67108864 kB\n";
  std::ofstream(dir / "status") << "Name:\tvelmar\nVmSize:\t  102400 kB\n";
  return {dir / "meminfo", dir / "status", dir / "no-cgroup", dir, [] { return std::uint64_t{2048000000}; }};
}

// Fixture files that tell a machine with 2 GiB available, under a cgroup without a limit, and no address-space
// limit.
MemorySource shared_memory_limited(const std::filesystem::path& dir) {
  std::ofstream(dir / "shared-meminfo") << "MemTotal: 4194304 kB\nMemAvailable: 2097152 kB\n";
  return {dir / "shared-meminfo", dir / "status", dir / "no-cgroup", dir, [] { return std::nullopt; }};
}

TEST(DecodeBounds, AudioLongerThanTheMemoryAllowsFailsWithItsLength) {
  TempDir programs;
  // The stand-in ffmpeg writes 10 s of audio whatever the file; each of its runs is counted.
  write_script(programs.path() / "ffprobe", "cat '" + (programs.path() / "claim").string() + "'");
  write_script(programs.path() / "ffmpeg",
               "echo ran >> '" + (programs.path() / "runs").string() +
                   "'\nif [ \"$1\" = -version ]; then exit 0; fi\nhead -c 640000 /dev/zero");
  auto wav = [](double seconds) {
    return [seconds](const std::filesystem::path& dir) {
      std::vector<float> samples(static_cast<std::size_t>(seconds * 16000), 0.1f);
      test::write_sound_file(dir / "talk.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, samples);
      return dir / "talk.wav";
    };
  };
  auto sparse = [](const std::filesystem::path& dir) {
    write_sparse_wav(dir / "huge.wav", 4000000000u);
    return dir / "huge.wav";
  };
  auto four_hours = [](const std::filesystem::path& dir) {
    write_sparse_wav(dir / "silence.wav", 4u * 3600 * 8000);
    return dir / "silence.wav";
  };
  TempDir proc;
  auto mp3 = [](const std::filesystem::path& dir) {
    std::ofstream(dir / "talk.mp3") << "x";
    return dir / "talk.mp3";
  };
  const std::vector<LengthCase> cases = {
      {"declares 2 s, 1 s allowed", wav(2.0), std::nullopt, 16000, "{path} is too long to transcribe: 0.0 h"},
      {"declares 2 s, 3 s allowed", wav(2.0), std::nullopt, 48000, ""},
      {"a sparse 4 GB WAV declaring 139 h", sparse, std::nullopt, 36000ull * 16000,
       "{path} is too long to transcribe: 138.9 h"},
      {"ffprobe finds 2 h, 1 h allowed", mp3, "7200.0", 3600ull * 16000, "{path} is too long to transcribe: 2.0 h"},
      {"ffprobe finds 1 s, ffmpeg writes 10 s, 5 s allowed", mp3, "1.0", 5 * 16000,
       "{path} is too long to transcribe: more than 0.0 h"},
      {"ffprobe finds 1 s, ffmpeg writes 10 s, 11 s allowed", mp3, "1.0", 11 * 16000, ""},
      {"ffprobe finds an endless stream, 1 h allowed", mp3, "inf", 3600ull * 16000,
       "{path} is too long to transcribe: more than 1.0 h"},
      // A limit from the memory says so, with the length that fits. 1,943,142,400 bytes of address space left
      // allow 2.1 h, though the machine has memory for 74 h.
      {"declares 4 h, the address space limited to 2 GB", four_hours, std::nullopt, 0,
       "{path} is too long to transcribe with the memory available: 4.0 h (at most 2.1 h fits)",
       address_space_limited(proc.path())},
      {"ffprobe finds an endless stream, the address space limited to 2 GB", mp3, "inf", 0,
       "{path} is too long to transcribe with the memory available: more than 2.1 h (at most 2.1 h fits)",
       address_space_limited(proc.path())},
      // Half of the 2 GiB the desktop shares: 1.2 h.
      {"declares 4 h, 2 GiB of memory available", four_hours, std::nullopt, 0,
       "{path} is too long to transcribe with the memory available: 4.0 h (at most 1.2 h fits)",
       shared_memory_limited(proc.path())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = c.make(dir.path());
    std::filesystem::remove(programs.path() / "runs");
    if (c.probe_claim) std::ofstream(programs.path() / "claim") << *c.probe_claim << "\n";
    ExternalDecoderOptions options;
    options.search = {c.probe_claim ? programs.path() : dir.path() / "none"};
    ExternalDecoder decoder(options);
    auto decoded = decode_audio_file(path, {}, decoder, {{}, c.max_samples, c.memory});
    if (c.error.empty()) {
      ASSERT_TRUE(decoded) << decoded.error();
      continue;
    }
    ASSERT_FALSE(decoded);
    std::string expected = c.error;
    expected.replace(expected.find("{path}"), 6, quoted_path(path));
    EXPECT_EQ(decoded.error(), expected);
    EXPECT_EQ(decoded.failure().kind, kDecodeTooLong);
    // A length found before decoding starts no decode at all (the one run is the availability question).
    if (c.probe_claim && *c.probe_claim == "7200.0") {
      EXPECT_EQ(read_text(programs.path() / "runs"), "ran\n");
    }
  }

  if (!real_programs()) return;
  // The real programs find the same length in the sparse WAV (a large file goes to them first).
  TempDir dir;
  auto huge = sparse(dir.path());
  ExternalDecoder real;
  auto decoded = decode_audio_file(huge, {}, real, {{}, 36000ull * 16000});
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), quoted_path(huge) + " is too long to transcribe: 138.9 h");
}

TEST(DecodeBounds, TheLimitFollowsTheMemoryTheSamplesNeed) {
  // An hour at 16 kHz takes 230 MB as floats, and four times that while it is transcribed.
  EXPECT_EQ(max_samples_for_memory(16ull * 16000 * 3600), 16000u * 3600);
  EXPECT_EQ(max_samples_for_memory(0), 1u);  // no memory left is still a limit, not "none given"
  EXPECT_EQ(resolved_max_samples({{}, 1234}), 1234u);
  EXPECT_GT(resolved_max_samples({}), 0u);  // without a given limit, this process's memory decides
}

// What one transcription's audio may take: half the memory the desktop shares, the address space left when
// that is less, and neither what the engine still has to reserve.
TEST(DecodeBounds, TheAudioBudgetLeavesTheDesktopItsShareAndTheEngineItsModel) {
  constexpr std::uint64_t kGiB = 1ull << 30;
  constexpr std::uint64_t kMB = 1000 * 1000;
  struct Case {
    const char* name;
    AvailableMemory memory;
    std::uint64_t engine;
    std::uint64_t budget;
  };
  const Case cases[] = {
      {"half of what the machine has left", {26 * kGiB}, 0, 13 * kGiB},
      {"the address space alone is not shared", {64 * kGiB, 1900 * kMB}, 0, 1900 * kMB},
      {"half the shared memory when that is less than the address space", {2 * kGiB, 3 * kGiB}, 0, kGiB},
      {"the engine's model and windows come off", {64 * kGiB, 1900 * kMB}, 1700 * kMB, 200 * kMB},
      {"an engine larger than all that is left leaves nothing", {8 * kGiB, 1000 * kMB}, 1200 * kMB, 0},
      {"nothing left at all", {0}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(audio_memory_budget(c.memory, c.engine), c.budget);
  }
  // 1,943,142,400 bytes of a 2,048,000,000-byte address space left, a 1.6 GB model with its windows still to
  // load: an 80-minute file no longer fits, though its samples alone would.
  const AvailableMemory limited{64 * kGiB, 2048000000 - 100 * (1ull << 20)};
  const std::uint64_t eighty_minutes = 80ull * 60 * 16000;
  EXPECT_GT(max_samples_for_memory(audio_memory_budget(limited, 0)), eighty_minutes);
  EXPECT_LT(max_samples_for_memory(audio_memory_budget(limited, 1600 * kMB)), eighty_minutes);
  // A day of generated audio on a machine with memory for 26 h is not admitted.
  EXPECT_LT(max_samples_for_memory(audio_memory_budget({26ull * 3600 * 16000 * kMemoryPerSample}, 0)),
            24ull * 3600 * 16000);
}

struct MemoryCase {
  const char* name;
  std::string meminfo;  // empty: no such file
  std::string status;
  std::string cgroup;
  std::vector<std::tuple<std::string, std::string, std::string>> cgroup_files;  // folder, memory.max, .current
  std::optional<std::uint64_t> address_space_limit;
  AvailableMemory expected;
  // folder, memory.limit_in_bytes, memory.usage_in_bytes of a first-version memory controller
  std::vector<std::tuple<std::string, std::string, std::string>> first_version_files = {};
};

// The memory shared with the desktop is the least of the machine's and the cgroups'; the address space is the
// process's own.
TEST(DecodeBounds, TheMemoryIsTheLeastOfTheMachineAndTheCgroupsBesideTheAddressSpaceLimit) {
  constexpr std::uint64_t kGiB = 1ull << 30;
  const std::string eight_gib = "MemTotal: 16777216 kB\nMemFree: 1024 kB\nMemAvailable: 8388608 kB\n";
  const std::string one_gib = "MemAvailable: 1048576 kB\n";
  const std::string in_use = "Name:\tvelmar\nVmPeak:\t 9999999 kB\nVmSize:\t  512000 kB\n";
  const std::string service = "0::/system.slice/velmar.service\n";
  const std::vector<MemoryCase> cases = {
      {"MemAvailable alone", eight_gib, in_use, "0::/\n", {}, std::nullopt, {8 * kGiB}},
      {"the address-space limit less the address space in use",
       eight_gib,
       in_use,
       "0::/\n",
       {},
       2048000000,
       {8 * kGiB, 2048000000 - 512000ull * 1024}},
      {"more address space in use than the limit allows", eight_gib, in_use, "0::/\n", {}, 100000000, {8 * kGiB, 0}},
      {"the service's memory.max less its memory.current",
       eight_gib,
       in_use,
       service,
       {{"system.slice/velmar.service", "1073741824", "314572800"}},
       std::nullopt,
       {1073741824 - 314572800}},
      {"\"max\" sets no limit; the slice above does",
       eight_gib,
       in_use,
       service,
       {{"system.slice/velmar.service", "max", "100"}, {"system.slice", "2147483648", "1610612736"}},
       std::nullopt,
       {512ull << 20}},
      {"a cgroup using more than its memory.max",
       eight_gib,
       in_use,
       service,
       {{"system.slice/velmar.service", "1000", "5000"}},
       std::nullopt,
       {0}},
      {"a first-version line names no folder of the unified hierarchy; its root is unlimited",
       eight_gib,
       in_use,
       "4:memory:/x\n0::/\n",
       {{"", "max", "0"}, {"x", "1000", "0"}},
       std::nullopt,
       {8 * kGiB}},
      {"a first-version memory controller's limit less its usage",
       eight_gib,
       in_use,
       "9:memory:/user.slice/velmar\n",
       {},
       std::nullopt,
       {1073741824 - 268435456},
       {{"user.slice/velmar", "1073741824", "268435456"}}},
      {"first version: an unlimited cgroup below a limited one, the controller named in a list",
       eight_gib,
       in_use,
       "5:cpu,memory:/a/b\n",
       {},
       std::nullopt,
       {kGiB},
       {{"a/b", "9223372036854771712", "5"}, {"a", "2147483648", "1073741824"}}},
      {"both hierarchies: the least counts",
       eight_gib,
       in_use,
       "7:memory:/s\n0::/s\n",
       {{"s", "3221225472", "0"}},
       std::nullopt,
       {2 * kGiB},
       {{"s", "2147483648", "0"}}},
      {"MemAvailable below both limits",
       one_gib,
       in_use,
       service,
       {{"system.slice/velmar.service", "4294967296", "0"}},
       4 * kGiB,
       {kGiB, 4 * kGiB - 512000ull * 1024}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.meminfo.empty()) std::ofstream(dir.path() / "meminfo") << c.meminfo;
    std::ofstream(dir.path() / "status") << c.status;
    std::ofstream(dir.path() / "cgroup") << c.cgroup;
    for (const auto& [folder, max, current] : c.cgroup_files) {
      auto at = dir.path() / "fs" / folder;
      std::filesystem::create_directories(at);
      std::ofstream(at / "memory.max") << max << "\n";
      std::ofstream(at / "memory.current") << current << "\n";
    }
    for (const auto& [folder, limit, usage] : c.first_version_files) {
      auto at = dir.path() / "fs" / "memory" / folder;
      std::filesystem::create_directories(at);
      std::ofstream(at / "memory.limit_in_bytes") << limit << "\n";
      std::ofstream(at / "memory.usage_in_bytes") << usage << "\n";
    }
    auto limit = c.address_space_limit;
    MemorySource source{dir.path() / "meminfo", dir.path() / "status", dir.path() / "cgroup", dir.path() / "fs",
                        [limit] { return limit; }};
    const auto memory = available_memory(source);
    EXPECT_EQ(memory.shared, c.expected.shared);
    EXPECT_EQ(memory.own, c.expected.own);
    EXPECT_EQ(resolved_max_samples({{}, 0, source}), max_samples_for_memory(audio_memory_budget(c.expected, 0)));
  }
}

}  // namespace
}  // namespace velmar::audio_toolkit
