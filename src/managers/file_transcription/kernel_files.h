#pragma once
// Files the kernel makes up as they are read.
#include <filesystem>

namespace velmar::file_transcription {

// Whether `path` (its links followed) lies on /proc's or /sys's file system, wherever that is mounted. Their
// entries look like regular files, but reading one gives no recording: some never end or block
// (/proc/kmsg), the rest refuse a decoder.
bool on_kernel_file_system(const std::filesystem::path& path);

}  // namespace velmar::file_transcription
