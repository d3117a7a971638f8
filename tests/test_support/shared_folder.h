#pragma once
// The shared folder of reference data and tools beside the checkout (VELMAR_SHARED_DIR, as configured; the
// environment's VELMAR_SHARED_DIR points elsewhere). It may be absent: a test that needs it skips, saying what
// it did not find.
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>

namespace test_support {

inline std::filesystem::path shared_folder() {
  const char* env = std::getenv("VELMAR_SHARED_DIR");
  return env != nullptr && *env != '\0' ? std::filesystem::path(env) : std::filesystem::path(VELMAR_SHARED_DIR);
}

// Why a test cannot run without these files of the shared folder, or nothing when all of them are there.
inline std::optional<std::string> missing_from_shared_folder(std::initializer_list<std::filesystem::path> files) {
  for (const auto& file : files)
    if (!std::filesystem::exists(file)) return "the shared folder lacks " + file.string() + " (it may be absent)";
  return std::nullopt;
}

}  // namespace test_support
