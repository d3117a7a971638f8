/*
 * Gives each history test its own directory, log capture and emitter, and puts the logger back
 * afterwards. A test calls make() for a manager wired to the fixture's settings, clock and
 * emitter, then acts through that manager or goes around it with exec_sql() and query_int(), which
 * open their own connection for each call. Calling make() again on the same directory plays the
 * part of a restart.
 */
#pragma once
// Shared test fixture: a temporary data directory, a settable clock and settings, a recording event
// emitter, captured log lines, and WAV and database helpers.
#include "managers/history/history_manager.h"
#include "base/log.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velmar::history::test {

struct RecordingEmitter : base::EventEmitter {
  // Stored as nlohmann::json, which sorts object keys, so tests can compare payloads without
  // regard to key order.
  std::vector<std::pair<std::string, nlohmann::json>> events;
  // Each payload as the bus would write it, keys in the order they arrived.
  std::vector<std::string> texts;
  bool fail = false;
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    // Throws before anything is stored, so a failed emit leaves no trace in either list.
    if (fail) throw std::runtime_error("bus closed");
    events.emplace_back(event, payload);
    texts.push_back(payload.dump());
  }
  void emit_to(const std::string&, const std::string& event, const nlohmann::ordered_json& payload) override {
    emit(event, payload);
  }
};

// A canonical PCM WAV header followed by `data_bytes` zero bytes.
inline void write_wav(const std::filesystem::path& path, std::uint16_t channels, std::uint32_t rate,
                      std::uint32_t frames, std::uint16_t bits = 16) {
  // Bytes per frame over all channels: 2 channels of 16 bits give 4, so 16000 such frames make
  // 64000 data bytes.
  const std::uint16_t block_align = static_cast<std::uint16_t>(channels * bits / 8);
  const std::uint32_t data_bytes = frames * block_align;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 36 is the rest of the 44-byte header.
  u32(36 + data_bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * block_align);
  u16(block_align);
  u16(bits);
  out.write("data", 4);
  u32(data_bytes);
  std::vector<char> zeros(data_bytes, 0);
  out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
}

// Runs SQL directly on a database file (fixtures and checks bypass the manager).
inline void exec_sql(const std::filesystem::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  // The message is copied and the connection closed before the check, because a failing ASSERT
  // returns at once. It leaves only this helper, not the calling test.
  const std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message << "\n" << sql;
}

// Returns the first column of the first row, or -999 if the statement can't be prepared or yields
// no row. A NULL column reads as 0, so an expected 0 does not tell the two apart.
inline std::int64_t query_int(const std::filesystem::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(db_path.c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  std::int64_t value = -999;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    value = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return value;
}

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/velmar-history-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // Keeps only the last 256 lines; a test that logs more loses the oldest ones.
    sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
    sink->set_pattern("%l %v");
    logger = base::log::get("velmar_lib::managers::history");
    // Only the capture: keeps test output quiet.
    saved_sinks = logger->sinks();
    logger->sinks() = {sink};
  }
  void TearDown() override {
    logger->sinks() = saved_sinks;
    std::filesystem::remove_all(dir);
  }

  HistoryManagerOptions options() {
    HistoryManagerOptions o;
    o.data_dir = dir;
    // Settings and clock are read through the fixture, so a test can change them while a manager
    // exists. The manager must not call them after the fixture is gone.
    o.settings = [this] { return settings; };
    o.clock = [this] { return now.load(); };
    o.events = emitter;
    return o;
  }
  // Returns null after reporting a failure, so callers that need the manager assert on it. In
  // `manager = make()` the new manager is created before the old one is released.
  std::shared_ptr<HistoryManager> make() {
    auto m = HistoryManager::create(options());
    EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error());
    return m.ok() ? m.value() : nullptr;
  }
  std::filesystem::path db() const { return dir / "history.db"; }
  std::filesystem::path recordings() const { return dir / "recordings"; }

  HistoryEntry save(const std::string& file, const std::string& text, std::optional<std::int64_t> millis = {}) {
    auto r = manager->save_transcription(NewHistoryEntry{file, text, false, std::nullopt, std::nullopt, millis});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : HistoryEntry{};
  }
  // Saves an entry and writes its recording.
  HistoryEntry save_with_file(const std::string& file, const std::string& text = "one two") {
    write_wav(recordings() / file, 1, 16000, 160);
    return save(file, text);
  }

  // Starts a fresh capture, dropping the lines so far.
  void reset_log() {
    // Only the capture is replaced; saved_sinks is left alone, so TearDown still restores the
    // original sinks.
    sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
    sink->set_pattern("%l %v");
    logger->sinks() = {sink};
  }
  std::vector<std::string> log_lines() { return sink->last_formatted(); }
  bool logged(const std::string& needle) {
    for (const auto& line : log_lines()) {
      if (line.find(needle) != std::string::npos) return true;
    }
    return false;
  }

  std::filesystem::path dir;
  HistorySettings settings{5, RecordingRetentionPeriod::Never};
  std::atomic<std::int64_t> now{1'740'819'900};  // 2025-03-01 09:05 UTC
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink;
  std::shared_ptr<spdlog::logger> logger;
  std::vector<spdlog::sink_ptr> saved_sinks;
  std::shared_ptr<HistoryManager> manager;
};

// Sets TZ for the test's life and restores the previous value.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // Copied into a string because the pointer from getenv may not survive the setenv that
    // follows.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  // Empty when TZ was not set at all, which is restored by unsetting it and differs from TZ set to
  // an empty string.
  std::optional<std::string> old_;
};

}  // namespace velmar::history::test
