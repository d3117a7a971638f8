#pragma once
// SHA-256 of a file, read in 64 KiB pieces (never loaded whole).
#include "base/result.h"

#include <filesystem>
#include <string>

namespace velmar::model {

// 64 lower-case hexadecimal characters, or the I/O error's text.
base::Result<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace velmar::model
