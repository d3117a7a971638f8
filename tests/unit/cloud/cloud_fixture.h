/*
 * Runs a real CloudManager in tests with its token held in memory and its store file in a
 * temporary folder. A test creates a FakeVault and passes it with the folder to make_manager, then
 * sets the vault's flags to make later calls fail, or reads its token to see what was stored. The
 * file helpers look at the folder from outside the manager, so a test can prove what did or did
 * not reach the disk.
 */
#pragma once
// Shared pieces of the cloud link's tests: an in-memory secret store that can be told to refuse, a
// manager over a temporary folder, and the store file's text.
#include "managers/cloud/cloud_manager.h"
#include "test_support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace velmar::cloud::test {

// The lock covers only the overridden calls. Tests use the public fields without it, so they
// should do that while no call into the vault is running.
class FakeVault final : public TokenVault {
 public:
  base::Result<std::optional<std::string>> lookup() override {
    std::lock_guard guard(lock_);
    if (unreachable) return base::err("secret store: no secret service on this desktop");
    return token;
  }
  base::Status store(const std::string& value) override {
    std::lock_guard guard(lock_);
    if (unreachable) return base::err("secret store: no secret service on this desktop");
    token = value;
    return base::ok_status();
  }
  base::Status remove() override {
    std::lock_guard guard(lock_);
    // Recorded before the refusal check, so a refused removal also tells which thread tried it.
    remover = std::this_thread::get_id();
    if (unreachable || refuse_removal) return base::err("secret store: the entry is locked");
    token.reset();
    return base::ok_status();
  }

  std::optional<std::string> token;
  bool unreachable = false;
  bool refuse_removal = false;
  std::thread::id remover;  // the thread of the last removal

 private:
  std::mutex lock_;
};

inline std::filesystem::path store_file(const test_support::TempDir& dir) { return dir.path() / kCloudStoreFileName; }

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the file is complete on return.
  std::ofstream(path, std::ios::binary) << text;
}

// Whether `needle` occurs in any file under `folder`.
inline bool folder_holds(const std::filesystem::path& folder, const std::string& needle) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && read_text(entry.path()).find(needle) != std::string::npos) return true;
  return false;
}

// origin is a function and not a string, so a test can point an existing manager at another
// address between requests.
inline std::shared_ptr<CloudManager> make_manager(const test_support::TempDir& dir, std::shared_ptr<TokenVault> vault,
                                                  std::function<std::string()> origin = cloud_api_origin,
                                                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  CloudManagerOptions options;
  options.store.file = store_file(dir);
  options.store.vault = std::move(vault);
  options.request_timeout = timeout;
  options.origin = std::move(origin);
  return CloudManager::create(std::move(options));
}

}  // namespace velmar::cloud::test
