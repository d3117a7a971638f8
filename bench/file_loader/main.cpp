// Times the audio file loader on long files made here with ffmpeg: a 60-minute MP3 (44.1 kHz stereo) and a
// 60-minute FLAC (48 kHz stereo), decoded and resampled to 16 kHz mono on one core. Each decode runs in a
// child process of its own, pinned to one CPU, so its peak memory is its own; the goal is at least 200 times
// real time and a peak below twice the 16 kHz float output.
#include "audio_toolkit/audio_file_loader.h"
#include "platform/child_process.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace at = velmar::audio_toolkit;

namespace {

// Crosses the pipe from child to parent as raw bytes, so it may hold only plain values, no strings
// or vectors. The defaults describe a failed run.
struct Measured {
  bool ok = false;
  double seconds = 0;
  std::size_t samples = 0;
  long peak_kib = 0;
};

// Builds one shell command that merges a 330 Hz tone and pink noise into two channels. The quotes
// keep a path with spaces in one piece, while the codec words are joined unquoted and must stay
// plain.
bool make_file(const std::string& ffmpeg, const std::filesystem::path& out, int minutes, int rate,
               const std::vector<std::string>& codec) {
  std::string command = "'" + ffmpeg +
                        "' -nostdin -hide_banner -loglevel error -y -f lavfi -i \"sine=frequency=330:sample_rate=" +
                        std::to_string(rate) + ":duration=" + std::to_string(minutes * 60) +
                        "\" -f lavfi -i \"anoisesrc=color=pink:amplitude=0.05:sample_rate=" + std::to_string(rate) +
                        ":duration=" + std::to_string(minutes * 60) + "\" -filter_complex amerge=inputs=2 -ac 2";
  for (const auto& a : codec) command += " " + a;
  command += " '" + out.string() + "'";
  std::printf("making %s ...\n", out.filename().c_str());
  // Shows the message before ffmpeg starts, which can take a while for an hour of audio.
  std::fflush(stdout);
  return std::system(command.c_str()) == 0;
}

// Decodes in a child pinned to one CPU; the child's peak resident size comes from wait4.
Measured measure(const std::filesystem::path& file, bool external) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::fflush(stdout);  // the child must not print the parent's pending lines again
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    cpu_set_t one;
    // Pins the child to the CPU it is running on, or to CPU 0 if that is unknown. Threads and
    // programs started later inherit the setting, so an external ffmpeg is held to one core too.
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    auto start = std::chrono::steady_clock::now();
    base::Result<std::vector<float>> decoded = base::err("");
    if (external) {
      at::ExternalDecoder decoder;
      decoded = decoder.decode_with_ffmpeg(file, {});
    } else {
      decoded = at::decode_with_libraries(file, at::audio_file_extension(file), {});
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Measured m{decoded.ok(), seconds, decoded ? decoded.value().size() : 0, 0};
    // Printed in the child because the error text doesn't travel through the pipe.
    if (!decoded) std::fprintf(stderr, "%s\n", decoded.error().c_str());
    (void)!write(fds[1], &m, sizeof m);
    std::fflush(stdout);
    // _exit skips the exit handlers and static destructors that the fork copied from the parent.
    _exit(0);
  }
  // Without this the parent would itself hold the pipe open for writing, and the read below would
  // wait forever if the child died before sending its result.
  close(fds[1]);
  Measured m;
  // A child that ends early leaves a short read, which turns into a failed measurement.
  if (read(fds[0], &m, sizeof m) != sizeof m) m = {};
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  // Linux gives this value in KiB.
  m.peak_kib = usage.ru_maxrss;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Times decoding and resampling of long audio files to 16 kHz mono"};
  int minutes = 60;
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "velmar-bench-file-loader";
  bool keep = false;
  app.add_option("--minutes", minutes, "length of the generated files");
  app.add_option("--folder", folder, "where the files are made (reused when present)");
  app.add_flag("--keep", keep, "keep the generated files");
  CLI11_PARSE(app, argc, argv);

  auto ffmpeg = platform::find_program("ffmpeg", platform::default_program_search());
  if (!ffmpeg) {
    std::fprintf(stderr, "the ffmpeg program is needed to make the files\n");
    return 1;
  }
  std::filesystem::create_directories(folder);
  struct Input {
    std::filesystem::path path;
    int rate;
    std::vector<std::string> codec;
  };
  // The length is part of the name, so files kept from a run with other --minutes aren't reused by
  // mistake.
  std::vector<Input> inputs = {
      {folder / ("talk-" + std::to_string(minutes) + "min.mp3"), 44100, {"-c:a", "libmp3lame", "-b:a", "128k"}},
      {folder / ("talk-" + std::to_string(minutes) + "min.flac"), 48000, {"-c:a", "flac"}},
  };
  bool all_met = true;
  for (const auto& input : inputs) {
    if (!std::filesystem::exists(input.path) &&
        !make_file(ffmpeg->string(), input.path, minutes, input.rate, input.codec))
      return 1;
    for (bool external : {false, true}) {
      auto m = measure(input.path, external);
      if (!m.ok) {
        std::printf("%-22s %-9s failed\n", input.path.filename().c_str(), external ? "ffmpeg" : "in-process");
        all_met = false;
        continue;
      }
      // Uses the decoded samples, not the requested length. An hour is 57,600,000 samples: 3600 s
      // of audio and 219.7 MiB of floats, so the goal means at most 18 s and about 439 MiB.
      double audio_seconds = static_cast<double>(m.samples) / 16000.0;
      double output_mib = static_cast<double>(m.samples) * 4.0 / (1024.0 * 1024.0);
      double peak_mib = static_cast<double>(m.peak_kib) / 1024.0;
      double speed = audio_seconds / m.seconds;
      std::printf("%-22s %-10s %7.1fs audio in %6.2fs: %6.0fx real time, peak %6.1f MiB (%.2fx the %.1f MiB output)\n",
                  input.path.filename().c_str(), external ? "ffmpeg" : "in-process", audio_seconds, m.seconds, speed,
                  peak_mib, peak_mib / output_mib, output_mib);
      // The ffmpeg runs are there for comparison: their speed and memory don't affect the goal,
      // though a failed one does.
      if (!external && (speed < 200.0 || peak_mib > 2.0 * output_mib)) all_met = false;
    }
  }
  std::printf("goal (in-process, one core): >= 200x real time, peak < 2x output: %s\n", all_met ? "met" : "NOT met");
  // Removes the whole folder and not just the two files, so reusing them in a later run needs
  // --keep.
  if (!keep) std::filesystem::remove_all(folder);
  // 2 means that a decode failed or the goal was missed; 1 is used when the files can't be made.
  return all_met ? 0 : 2;
}
