#pragma once
// Unpacks a gzip-compressed tar archive into a fresh folder, taking only what a model needs: regular files
// and folders. Links, devices and fifos are passed over, owners and permission bits are not restored, an
// entry with a ".." component is skipped and a leading "/" is dropped, so nothing lands outside the folder.
// The caps stop an archive that unpacks far beyond any model (a decompression bomb).
#include "base/result.h"

#include <cstdint>
#include <filesystem>

namespace velmar::model {

struct ArchiveLimits {
  std::uint64_t max_total_bytes = 32ull << 30;
  std::uint64_t max_entries = 100000;
};

// The error text is the archive reader's (or the cap's) alone; the caller frames it.
base::Status unpack_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& into,
                           const ArchiveLimits& limits);

}  // namespace velmar::model
