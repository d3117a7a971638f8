/*
 * Creates the history's folder and database file for their owner alone, and narrows the mode of
 * those already there. Both public functions finish through `restrict_mode`, where a failed chmod
 * is only logged, while a folder or file that cannot be created is an error.
 * `make_private_database` creates no directories, so the database's folder must exist first.
 */
#include "managers/history/private_files.h"

#include "managers/history/history_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmar::history {
namespace {

constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kPrivateDir = 0700;

void restrict_mode(const std::filesystem::path& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) {
    history_log().warn("Could not restrict access to \"{}\": {}", path.string(), std::strerror(errno));
  }
}

}  // namespace

base::Result<bool> make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  bool created = false;
  if (!std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return base::err(ec.message());
    created = true;
  }
  // Only `dir` itself is narrowed; parents created along with it keep their default mode.
  restrict_mode(dir, kPrivateDir);
  return created;
}

base::Status make_private_database(const std::filesystem::path& db_path) {
  // O_EXCL: an existing database is never truncated, only its mode is changed below.
  const int fd = ::open(db_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFile);
  // The descriptor only shows that the file was created. EEXIST is the usual result once a
  // database exists.
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EEXIST) {
    return base::err(std::string("Failed to create \"") + db_path.string() + "\": " + std::strerror(errno));
  }
  // Also after creating: the umask may have taken bits the mode asked for.
  restrict_mode(db_path, kPrivateFile);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    // The suffix is appended to the full name, giving "history.db-wal" beside "history.db".
    const std::filesystem::path side = db_path.string() + suffix;
    std::error_code ec;
    if (std::filesystem::exists(side, ec)) restrict_mode(side, kPrivateFile);
  }
  return base::ok_status();
}

}  // namespace velmar::history
