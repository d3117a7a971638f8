// Download throughput from a loopback server: the model downloader against `curl -o` on the same file,
// and how often progress events arrive. Usage: bench-downloads [--mb 500] [--curl /usr/bin/curl]
#include "managers/model/model_manager.h"
#include "base/log.h"
#include "platform/child_process.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <vector>

#include "test_support/loopback_http_server.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Notes when each progress event arrives and drops the other events. The lock lets events come
// from another thread than the one that reads the times, and times() returns a copy, so the caller
// can walk it without holding the lock.
class ProgressTimes final : public base::EventEmitter {
 public:
  void emit(const std::string& event, const nlohmann::ordered_json&) override {
    if (event != "model-download-progress") return;
    std::lock_guard guard(lock_);
    times_.push_back(Clock::now());
  }
  // An event aimed at one target counts like a broadcast one.
  void emit_to(const std::string&, const std::string& event, const nlohmann::ordered_json& payload) override {
    emit(event, payload);
  }
  std::vector<Clock::time_point> times() {
    std::lock_guard guard(lock_);
    return times_;
  }

 private:
  std::mutex lock_;
  std::vector<Clock::time_point> times_;
};

// Writes the body in blocks of 1 MiB, so memory use doesn't grow with the size. The last block is
// cut to what is left. The bytes follow a pattern that repeats every 256 bytes, so real data is
// written and not a file of zeros.
void write_body(const fs::path& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131);
  for (std::uint64_t left = bytes; left > 0;) {
    const auto n = std::min<std::uint64_t>(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// Seconds `curl -s -o out url` takes, or a negative value when it fails.
double time_curl(const std::string& curl, const std::string& url, const fs::path& out) {
  platform::RunLimits limits;
  // A generous limit, so that a large --mb on a slow disk isn't cut off and mistaken for a
  // failure.
  limits.time_limit = std::chrono::hours(1);
  const auto start = Clock::now();
  auto ran = platform::run_captured(curl, {curl, "-s", "-o", out.string(), url}, limits);
  const double took = seconds_since(start);
  // A program that can't be started and one that exits with an error both give -1, which the
  // report tells apart from a time by its sign.
  return ran && ran.value().exit_code == 0 ? took : -1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Download throughput from a loopback server: the model downloader against curl -o on the same file"};
  std::uint64_t megabytes = 500;
  std::string curl = "/usr/bin/curl";
  app.add_option("--mb", megabytes, "Size of the served file in MiB");
  app.add_option("--curl", curl, "The curl program to compare with");
  CLI11_PARSE(app, argc, argv);
  base::log::get("velmar_lib::managers::model")->set_level(spdlog::level::warn);

  test_support::TempDir dir;
  const auto body = dir.path() / "body.bin";
  // Shifting by 20 multiplies by 1,048,576: the default 500 becomes 524,288,000 bytes.
  const std::uint64_t bytes = megabytes << 20;
  write_body(body, bytes);
  // Every request gets the same file whatever its path, so curl and the downloader fetch identical
  // bytes. The handler refers to body and bytes, which therefore have to be declared before the
  // server.
  test_support::LoopbackHttpServer server([&](const test_support::HttpRequest&) {
    test_support::HttpReply reply;
    reply.body_file = body;
    reply.file_length = bytes;
    return reply;
  });

  const double curl_seconds = time_curl(curl, server.origin() + "/ggml-large-v3-turbo.bin", dir.path() / "c.bin");
  fs::remove(dir.path() / "c.bin");

  auto events = std::make_shared<ProgressTimes>();
  velmar::model::ModelManagerOptions options;
  options.data_dir = dir.path() / "data";
  // Points into a folder that this program never creates, so no bundled file can stand in for the
  // download.
  options.resolve_resource = [&](const std::string& relative) -> base::Result<fs::path> {
    return dir.path() / "no-resources" / relative;
  };
  options.events = events;
  // Both origins must be set before builtin_models is called below, because the list is built from
  // them.
  options.origins.hub = server.origin();
  options.origins.mirror = server.origin();
  // The served body is not the published model: it is measured, not verified, and may be of any size.
  options.builtin = velmar::model::builtin_models(options.origins);
  // The entry is changed by position but downloaded by the id "turbo". Both must mean the same
  // model, so a new order in builtin_models needs a new index here.
  options.builtin[2].sha256.reset();
  options.builtin[2].download_bytes = bytes;
  options.hf_endpoint = [] { return std::optional<std::string>(); };
  auto manager = velmar::model::ModelManager::create(options);
  if (!manager) {
    std::fprintf(stderr, "bench-downloads: %s\n", manager.error().c_str());
    return 1;
  }
  const auto start = Clock::now();
  auto downloaded = manager.value()->download_model_file("turbo");
  const double ours = seconds_since(start);
  if (!downloaded) {
    std::fprintf(stderr, "bench-downloads: %s\n", downloaded.error().c_str());
    return 1;
  }

  const auto times = events->times();
  double largest_gap_ms = 0, smallest_gap_ms = 1e9;
  // Leaves out the last gap, since the closing event comes when the download ends and not when the
  // next interval is due. Events at 0, 100, 200 and 230 ms give two gaps of 100 ms, and the 30 ms
  // are ignored. Writing i + 1 < size also keeps an empty list from wrapping around.
  for (std::size_t i = 1; i + 1 < times.size(); ++i) {
    const double gap = std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count();
    largest_gap_ms = std::max(largest_gap_ms, gap);
    smallest_gap_ms = std::min(smallest_gap_ms, gap);
  }
  const double mib = static_cast<double>(bytes) / (1 << 20);
  std::printf("file                     %llu MiB\n", static_cast<unsigned long long>(megabytes));
  if (curl_seconds > 0) {
    std::printf("curl -o                  %.2f s  (%.0f MiB/s)\n", curl_seconds, mib / curl_seconds);
  } else {
    std::printf("curl -o                  failed or not found (%s)\n", curl.c_str());
  }
  std::printf("model download           %.2f s  (%.0f MiB/s)\n", ours, mib / ours);
  if (curl_seconds > 0) std::printf("ratio to curl            %.2f (goal: at most 2)\n", ours / curl_seconds);
  std::printf("progress events          %zu\n", times.size());
  // Two events have only the ignored last gap, so it takes three before the smallest gap is more
  // than its starting value.
  if (times.size() > 2)
    std::printf("gap between events       %.0f ms to %.0f ms (goal: not below ~100 ms)\n", smallest_gap_ms,
                largest_gap_ms);
  return 0;
}
