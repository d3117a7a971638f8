/*
 * Asks statfs for the file system type behind a path and compares it with procfs and sysfs;
 * failure answers false.
 */
#include "managers/file_transcription/kernel_files.h"

#include <linux/magic.h>
#include <sys/vfs.h>

namespace velmar::file_transcription {

bool on_kernel_file_system(const std::filesystem::path& path) {
  struct statfs fs {};
  if (::statfs(path.c_str(), &fs) != 0) return false;
  return fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC;
}

}  // namespace velmar::file_transcription
