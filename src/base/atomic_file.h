#pragma once
// Whole-file writes that never leave a half-written file: a temp file in the same folder, fsync, rename,
// fsync of the folder.
#include "base/result.h"

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace base {

// Makes a rename into `folder` durable (the current folder when empty); best effort.
void sync_folder(const std::filesystem::path& folder);

// Replaces `path` with `contents`, created with `mode` (e.g. 0600).
base::Status write_file_atomically(const std::filesystem::path& path, std::string_view contents, mode_t mode);

// Like write_file_atomically, but never replaces an existing file: fails with "exists" when one is there.
base::Status create_file_atomically(const std::filesystem::path& path, std::string_view contents, mode_t mode);

// Removes the temp files that writes of `path` left behind when the process was killed before their rename;
// returns how many. Only for when no write of `path` can be under way (e.g. while its store opens).
std::size_t remove_stale_temps(const std::filesystem::path& path);

// A free name beside `path`: "<stem>.<tag>-<unix ms>[-n]<ext>", for keeping a copy of unreadable data.
std::filesystem::path sibling_copy_path(const std::filesystem::path& path, std::string_view tag);

}  // namespace base
