#pragma once
// Folders and files only their owner may use: what the program writes about its user (dictated text, the
// voice, logs) is kept away from other accounts. Links are never followed, and a folder or file that
// belongs to someone else is left exactly as it is.
#include "base/result.h"

#include <cstdint>
#include <filesystem>

namespace base {

// Error kinds of the functions below.
enum PrivatePathErrorKind : std::uint16_t {
  // A link, the wrong kind of entry, another user's, or not there: left untouched and not to be used.
  kPathNotOurs = 1,
  // Ours, but its permissions could not be changed (e.g. a file system without Unix modes).
  kPathModeKept = 2,
};

// Makes `dir` a folder of mode 0700 owned by this user: a missing folder is created together with its
// missing parents (each 0700); an existing folder of ours is tightened. Fails with kPathNotOurs, changing
// nothing, when `dir` is a link, not a folder, or another user's.
Status ensure_private_dir(const std::filesystem::path& dir);

// Makes `file` a regular file of mode 0600 owned by this user: created empty when missing, tightened when
// it is ours. Its folder must exist. Fails with kPathNotOurs, changing nothing, when `file` is a link, not
// a regular file, or another user's.
Status ensure_private_file(const std::filesystem::path& file);

}  // namespace base
