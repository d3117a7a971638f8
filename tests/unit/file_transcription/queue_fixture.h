/*
 * A queue built by restore() reports back into the fixture: its clock, events, worker start and
 * file callbacks all read or fill the fixture's fields, so a test checks effects without mocks. A
 * job store has to be written to store() before restore() for the queue to load it. Starting a
 * worker runs nothing here; it is only counted, and the test claims and reports jobs by hand. The
 * callbacks hold a raw pointer to the fixture, so it must neither move nor die while the queue is
 * in use.
 */
#pragma once
// A queue over a temporary data folder, with a recording event bus and a worker start that the test runs
// itself.
#include "managers/file_transcription/file_transcription_queue.h"
#include "managers/file_transcription/job_store.h"

#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace velmar::file_transcription::test {

struct SnapshotRecorder : base::EventEmitter {
  std::mutex lock;
  std::vector<nlohmann::json> snapshots;
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    std::lock_guard guard(lock);
    // Other events are dropped, so count() counts snapshots alone. The round trip through text
    // turns the ordered payload into plain json.
    if (event == kQueueSnapshotEvent) snapshots.push_back(nlohmann::json::parse(payload.dump()));
  }
  void emit_to(const std::string&, const std::string& event, const nlohmann::ordered_json& payload) override {
    emit(event, payload);
  }
  std::size_t count() {
    std::lock_guard guard(lock);
    return snapshots.size();
  }
  nlohmann::json last() {
    std::lock_guard guard(lock);
    // Needs at least one recorded snapshot, as back() on an empty vector is undefined.
    return snapshots.back();
  }
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file reads as "", which differs from the "[]" of an empty store.
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct QueueFixture {
  test_support::TempDir dir;
  std::shared_ptr<SnapshotRecorder> events = std::make_shared<SnapshotRecorder>();
  int workers_started = 0;
  std::shared_ptr<FileTranscriptionQueueManager> started_for;
  std::vector<std::string> allowed, forgotten;
  std::int64_t now = 1700000000;

  std::filesystem::path store() const { return dir.path() / kJobStoreFileName; }

  std::shared_ptr<FileTranscriptionQueueManager> restore() {
    FileTranscriptionQueueOptions options;
    options.store_path = store();
    options.events = events;
    options.clock = [this] { return now; };
    options.start_worker = [this](std::shared_ptr<FileTranscriptionQueueManager> queue) {
      ++workers_started;
      started_for = std::move(queue);
    };
    options.allow_file = [this](const std::filesystem::path& p) { allowed.push_back(p.string()); };
    options.forget_file = [this](const std::filesystem::path& p) { forgotten.push_back(p.string()); };
    return FileTranscriptionQueueManager::restore(std::move(options));
  }

  std::string audio(const std::string& name) {
    auto path = dir.path() / name;
    write_file(path, "RIFF");
    return path.string();
  }
};

inline FileTranscriptionJob finished_job(std::string id, FileTranscriptionJobStatus status) {
  FileTranscriptionJob job;
  // The parameter is moved from here, so the lines below build their names from job.id.
  job.id = std::move(id);
  job.file_path = "/media/" + job.id + ".mp3";
  job.file_name = job.id + ".mp3";
  job.status = status;
  job.progress = status == FileTranscriptionJobStatus::Completed ? 100 : 0;
  return job;
}

}  // namespace velmar::file_transcription::test
