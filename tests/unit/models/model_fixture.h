#pragma once
// A model manager over a temporary data folder, with its events recorded and its download origins on
// loopback servers (nothing reaches a real host).
#include "managers/model/model_manager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "test_support/loopback_http_server.h"
#include "test_support/temp_dir.h"

namespace model_test {

namespace fs = std::filesystem;
using velmar::model::ModelInfo;
using velmar::model::ModelManager;
using velmar::model::ModelManagerOptions;

class RecordedEvents final : public base::EventEmitter {
 public:
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    std::lock_guard guard(lock_);
    events_.emplace_back(event, payload);
  }
  void emit_to(const std::string&, const std::string& event, const nlohmann::ordered_json& payload) override {
    emit(event, payload);
  }
  std::vector<std::pair<std::string, nlohmann::ordered_json>> all() const {
    std::lock_guard guard(lock_);
    return events_;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : all()) out.push_back(name);
    return out;
  }
  // Names in order with consecutive repeats folded ("a", "a", "b" → "a", "b").
  std::vector<std::string> sequence() const {
    std::vector<std::string> out;
    for (const auto& name : names())
      if (out.empty() || out.back() != name) out.push_back(name);
    return out;
  }
  std::vector<nlohmann::ordered_json> payloads(const std::string& event) const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& [name, payload] : all())
      if (name == event) out.push_back(payload);
    return out;
  }
  void clear() {
    std::lock_guard guard(lock_);
    events_.clear();
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
};

inline void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Deterministic bytes that differ at every position of interest.
inline std::string pattern_bytes(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return out;
}

inline const std::string kNowhere = "http://127.0.0.1:9";

struct ManagerSetup {
  test_support::TempDir dir;
  std::shared_ptr<RecordedEvents> events = std::make_shared<RecordedEvents>();
  std::string selected_model;
  int selection_writes = 0;
  std::optional<std::string> hf_endpoint;

  fs::path data_dir() const { return dir.path() / "data"; }
  fs::path models_dir() const { return data_dir() / "models"; }
  fs::path resources() const { return dir.path() / "app"; }

  // Origins on loopback servers; the default is a port where nothing listens. The built-in entries keep
  // their addresses but carry no digests (the tests' bodies are not the published files) unless a test
  // sets them.
  ModelManagerOptions options(const std::string& hub = kNowhere, const std::string& mirror = kNowhere) {
    ModelManagerOptions o;
    o.data_dir = data_dir();
    o.resolve_resource = [root = resources()](const std::string& relative) -> base::Result<fs::path> {
      return root / relative;
    };
    o.read_selected_model = [this] { return selected_model; };
    o.write_selected_model = [this](const std::string& id) {
      selected_model = id;
      ++selection_writes;
    };
    o.events = events;
    o.origins.hub = hub;
    o.origins.mirror = mirror;
    o.builtin = velmar::model::builtin_models(o.origins);
    for (auto& m : o.builtin) m.sha256.reset();
    o.gigaam_vocabulary_sha256.reset();
    o.http.connect_timeout_seconds = 5;
    o.http.low_speed_seconds = 1;
    o.hf_endpoint = [this] { return hf_endpoint; };
    return o;
  }

  std::shared_ptr<ModelManager> create(ModelManagerOptions o) {
    auto made = ModelManager::create(std::move(o));
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error());
    return made.ok() ? made.value() : nullptr;
  }
};

}  // namespace model_test
