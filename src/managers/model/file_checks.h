#pragma once
#include <filesystem>
#include <system_error>

namespace velmar::model {

// Something of any kind stands at `path` (its metadata can be read); an error counts as absent.
inline bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace velmar::model
