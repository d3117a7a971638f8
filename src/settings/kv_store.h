#pragma once
// A key-value store kept as one JSON object in a file. The file is read once at construction; every get and
// set works on the in-memory object under the store's lock; the file is written by a background thread once
// `save_delay` has passed without a further set (a burst of sets is written once), and at flush/destruction.
// Every write is atomic (temp file, fsync, rename) with mode 0600.
#include "base/result.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace velmar::settings {

class KeyValueStore {
 public:
  struct Options {
    std::filesystem::path file;
    std::chrono::milliseconds save_delay{100};
  };

  // A missing file gives an empty store; a file that is no JSON object, or nests deeper than
  // base::kMaxJsonNesting, also does, after its content was kept in a copy beside it
  // ("<stem>.unreadable-<ms>.json") and a warning was logged. Temp files that a killed save left are removed.
  explicit KeyValueStore(Options options);
  ~KeyValueStore();  // stops the timer and writes pending changes
  KeyValueStore(const KeyValueStore&) = delete;
  KeyValueStore& operator=(const KeyValueStore&) = delete;

  std::optional<nlohmann::json> get(const std::string& key) const;
  // Replaces the key's value at once and restarts the save delay.
  void set(const std::string& key, nlohmann::json value);

  // Writes pending changes now (called at application exit). An error leaves them pending.
  base::Status flush();

  const std::filesystem::path& path() const { return options_.file; }
  // Completed file writes so far.
  std::uint64_t save_count() const { return saves_.load(); }

 private:
  void run_timer();
  base::Status save();

  const Options options_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  nlohmann::json data_ = nlohmann::json::object();
  bool dirty_ = false;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point deadline_;
  std::mutex write_lock_;  // orders file writes by the time of their snapshot
  std::atomic<std::uint64_t> saves_{0};
  std::thread timer_;
};

}  // namespace velmar::settings
