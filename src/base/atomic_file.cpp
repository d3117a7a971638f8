/*
 * Writes whole files by filling and syncing a temporary file beside the target, then giving it the
 * final name. write_temp does the first half for both public writers; one finishes with rename,
 * which replaces, the other with link, which refuses to. Both then sync the folder so that the new
 * name lasts. remove_stale_temps recognises leftovers by the name pattern write_temp uses, so the
 * two must change together.
 */
#include "base/atomic_file.h"

#include <chrono>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace base {
namespace {

std::string errno_text(const std::string& what, const std::filesystem::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

constexpr std::string_view kTempInfix = ".tmp-";
constexpr std::string_view kTempUnique = "XXXXXX";  // filled in by mkostemp

// Writes a fully synced temp file beside `path`; returns its name.
base::Result<std::filesystem::path> write_temp(const std::filesystem::path& path, std::string_view contents,
                                               mode_t mode) {
  std::string name = path.string() + std::string(kTempInfix) + std::string(kTempUnique);
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return base::err(errno_text("cannot create a temporary file for", path));
  // The message is built first, because close and unlink may overwrite errno.
  auto fail = [&](const std::string& what) {
    auto message = errno_text(what, name);
    ::close(fd);
    ::unlink(name.c_str());
    return base::err(message);
  };
  // Set explicitly because mkostemp creates the file with 0600; unlike a mode given to open, this
  // one is not reduced by the umask.
  if (::fchmod(fd, mode) != 0) return fail("cannot set the mode of");
  const char* data = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    // write may accept only part of the data, so the loop moves on by what was taken; an
    // interrupted call is simply repeated.
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot write");
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("cannot sync");
  // Has its own error path because fail would close the descriptor a second time.
  if (::close(fd) != 0) {
    auto message = errno_text("cannot close", name);
    ::unlink(name.c_str());
    return base::err(message);
  }
  return std::filesystem::path(name);
}

}  // namespace

void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

base::Status write_file_atomically(const std::filesystem::path& path, std::string_view contents, mode_t mode) {
  auto temp = write_temp(path, contents, mode);
  if (!temp) return base::err(temp.error());
  if (::rename(temp.value().c_str(), path.c_str()) != 0) {
    auto message = errno_text("cannot replace", path);
    ::unlink(temp.value().c_str());
    return base::err(message);
  }
  sync_folder(path.parent_path());
  return base::ok_status();
}

base::Status create_file_atomically(const std::filesystem::path& path, std::string_view contents, mode_t mode) {
  auto temp = write_temp(path, contents, mode);
  if (!temp) return base::err(temp.error());
  // link() refuses to replace, so of two processes creating the file at once exactly one wins.
  int rc = ::link(temp.value().c_str(), path.c_str());
  // Kept across the unlink, which may change errno. The temporary name goes in either case: after
  // a successful link the data lives on under `path`.
  int saved = errno;
  ::unlink(temp.value().c_str());
  if (rc != 0) {
    errno = saved;
    if (saved == EEXIST) return base::err("exists");
    return base::err(errno_text("cannot create", path));
  }
  sync_folder(path.parent_path());
  return base::ok_status();
}

std::size_t remove_stale_temps(const std::filesystem::path& path) {
  const std::string prefix = path.filename().string() + std::string(kTempInfix);
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::size_t removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The exact length keeps longer names out: for "settings.json" the prefix "settings.json.tmp-"
    // has 18 characters, so only names of 24 match.
    if (name.size() != prefix.size() + kTempUnique.size() || !name.starts_with(prefix)) continue;
    std::error_code kind_ec;
    if (!it->is_regular_file(kind_ec)) continue;
    if (std::filesystem::remove(it->path(), kind_ec)) ++removed;
  }
  return removed;
}

std::filesystem::path sibling_copy_path(const std::filesystem::path& path, std::string_view tag) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::string base = path.stem().string() + "." + std::string(tag) + "-" + std::to_string(ms);
  // The first candidate has no number; later ones end in "-1", "-2" and so on before the
  // extension. If the existence check itself fails, the candidate counts as free, so the loop
  // ends.
  for (int n = 0;; ++n) {
    auto candidate =
        path.parent_path() / (base + (n ? "-" + std::to_string(n) : std::string()) + path.extension().string());
    std::error_code ec;
    if (!std::filesystem::exists(candidate, ec)) return candidate;
  }
}

}  // namespace base
