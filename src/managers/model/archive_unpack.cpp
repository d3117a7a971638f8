/*
 * Streams a gzip-compressed tar through libarchive and writes its files and folders below `into`.
 * unpack_tar_gz takes one header at a time, turns its name into a relative path and leaves file
 * contents to write_entry, which reads from the same reader and so must run before the next header
 * is fetched. The byte and entry counts run across the whole archive, so the caps limit the sum,
 * not a single file. What was written before an error stays on disk.
 */
#include "managers/model/archive_unpack.h"

#include "managers/model/model_log.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace velmar::model {
namespace {

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

// The entry's path made relative to the target: root dropped, "." removed; none when it climbs with "..".
std::optional<std::filesystem::path> safe_relative_path(const char* name) {
  if (!name) return std::nullopt;
  std::filesystem::path out;
  std::string_view rest(name);
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // "/a/./b" becomes "a/b", while "a/../b" is refused even though it would end up inside the
    // target.
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    out /= std::string(part);
  }
  // Names such as "/" or "./" leave no component; the caller skips them like a climbing path.
  if (out.empty()) return std::nullopt;
  return out;
}

base::Status write_entry(archive* reader, const std::filesystem::path& target, std::uint64_t& total,
                         const ArchiveLimits& limits) {
  std::error_code ec;
  // A tar may list a file before its folder, or never list the folder.
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return base::err(target.parent_path().string() + ": " + ec.message());
  // O_NOFOLLOW makes the open fail when the last path component is a symlink. O_TRUNC lets a later
  // entry of the same name replace the earlier contents.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return base::err(target.string() + ": " + std::strerror(errno));
  // Closes the descriptor on every return below.
  std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
    ::close(*f);
    delete f;
  });
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const la_ssize_t n = archive_read_data(reader, buffer.data(), buffer.size());
    if (n == 0) return base::ok_status();
    if (n < 0) return base::err(archive_error_string(reader) ? archive_error_string(reader) : "read error");
    total += static_cast<std::uint64_t>(n);
    // Counts the bytes really unpacked, not the size a header claims, and checks before writing,
    // so the block that crosses the cap is not written.
    if (total > limits.max_total_bytes)
      return base::err("the archive unpacks to more than " + std::to_string(limits.max_total_bytes) + " bytes");
    // write may take only part of the block: if 40000 of 65536 bytes go out, the next call starts
    // at 40000 with 25536 left.
    for (la_ssize_t done = 0; done < n;) {
      const auto written = ::write(fd, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return base::err(target.string() + ": " + std::strerror(errno));
      done += written;
    }
  }
}

}  // namespace

base::Status unpack_tar_gz(const std::filesystem::path& archive_path, const std::filesystem::path& into,
                           const ArchiveLimits& limits) {
  ArchivePtr reader(archive_read_new(), &archive_read_free);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
    return base::err(archive_error_string(reader.get()) ? archive_error_string(reader.get()) : "cannot open");

  std::uint64_t total = 0, entries = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // ARCHIVE_WARN still comes with a usable header; only the more serious codes below it end the
    // unpacking.
    if (status < ARCHIVE_WARN) return base::err(archive_error_string(reader.get()));
    // libarchive also passes uncompressed input through, so a plain tar can get this far; its
    // filter code gives it away.
    if (archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP) return base::err("not a gzip stream");
    // Counted before the entry is judged, so skipped entries use up the cap too.
    if (++entries > limits.max_entries)
      return base::err("the archive holds more than " + std::to_string(limits.max_entries) + " entries");

    const char* name = archive_entry_pathname(entry);
    const auto relative = safe_relative_path(name);
    if (!relative) {
      model_log().warn("Skipping archive entry outside the model folder: {}", base::json_quoted(name ? name : ""));
      continue;
    }
    const auto type = archive_entry_filetype(entry);
    const auto target = into / *relative;
    if (type == AE_IFDIR) {
      std::error_code ec;
      std::filesystem::create_directories(target, ec);
      if (ec) return base::err(target.string() + ": " + ec.message());
    } else if (type == AE_IFREG && archive_entry_hardlink(entry) == nullptr) {
      if (auto written = write_entry(reader.get(), target, total, limits); !written) return written;
    } else {
      // A hard link can carry the regular file type, so it is recognised by its link name and
      // lands here. Data left unread is passed over by the next header call.
      model_log().warn("Skipping archive entry that is not a regular file or folder: {}", base::json_quoted(name));
    }
  }
  // An empty or unrecognised input has no header to check; insist on gzip here as well.
  if (entries == 0 && archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP)
    return base::err("not a gzip stream");
  return base::ok_status();
}

}  // namespace velmar::model
