#pragma once
// SHA-256 as 64 lower-case hexadecimal characters: of a file, read in 64 KiB pieces (never loaded whole),
// or of bytes in memory.
#include "base/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace velmar::model {

// The digest, or the I/O error's text.
base::Result<std::string> sha256_file_hex(const std::filesystem::path& path);
base::Result<std::string> sha256_hex(std::string_view bytes);

}  // namespace velmar::model
