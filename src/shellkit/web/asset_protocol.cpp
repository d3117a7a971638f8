/*
 * Answers a page's request for a local file: the percent-encoded path is decoded, checked against
 * an AssetScope, opened, and turned into a response whose status depends on the Range header. The
 * scope holds canonical paths and compares them with the canonical form of the requested path,
 * under one mutex. File contents are not read here: the open descriptor goes into a FileBody with
 * a list of pieces, and a path that builds no FileBody has to close the descriptor itself.
 */
#include "shellkit/web/asset_protocol.h"

#include "base/ascii_text.h"
#include "base/log.h"
#include "shellkit/web/byte_ranges.h"
#include "shellkit/web/page_scheme.h"
#include "shellkit/web/page_server.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace shellkit::web {

namespace fs = std::filesystem;

namespace {

// weakly_canonical resolves the part of the path that exists and only normalizes the rest, so a
// file that does not exist yet can be registered. A file-system error gives an empty path, which
// callers treat as "no such entry".
fs::path canonical_or_empty(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? fs::path() : c;
}

// Compares whole path components, not characters: "/data/rec" contains "/data/rec/a.wav" but not
// "/data/recordings/a.wav". The directory itself counts as within. Both paths must already be
// canonical, or a ".." could step out unnoticed.
bool is_within(const fs::path& path, const fs::path& dir) {
  auto [d, p] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
  return d == dir.end();
}

}  // namespace

void AssetScope::allow_directory(const fs::path& dir) {
  auto c = canonical_or_empty(dir);
  if (c.empty()) return;
  // The path is resolved before locking, so the mutex is held for the set operation only and not
  // during disk access.
  std::lock_guard lock(mutex_);
  directories_.insert(c);
}

void AssetScope::allow_file(const fs::path& file) {
  auto c = canonical_or_empty(file);
  if (c.empty()) return;
  std::lock_guard lock(mutex_);
  files_.insert(c);
}

void AssetScope::forget_file(const fs::path& file) {
  auto c = canonical_or_empty(file);
  std::lock_guard lock(mutex_);
  files_.erase(c);
}

bool AssetScope::allows(const fs::path& path) const {
  // A relative path would be resolved against the working directory, so the answer would depend on
  // where the process runs.
  if (!path.is_absolute()) return false;
  auto c = canonical_or_empty(path);
  if (c.empty()) return false;
  std::lock_guard lock(mutex_);
  if (files_.count(c) != 0) return true;
  return std::any_of(directories_.begin(), directories_.end(), [&](const fs::path& d) { return is_within(c, d); });
}

std::string media_content_type(const fs::path& path) {
  // Lowercased because the table holds lower-case extensions: "TAKE.WAV" gives audio/wav. An
  // extension outside the table is still served, as application/octet-stream.
  const std::string ext = base::ascii::lower(path.extension().string());
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".wav", "audio/wav"},   {".mp3", "audio/mpeg"}, {".m4a", "audio/mp4"}, {".mp4", "video/mp4"},
      {".flac", "audio/flac"}, {".ogg", "audio/ogg"},  {".aac", "audio/aac"}, {".webm", "audio/webm"},
  };
  for (auto [e, type] : kTypes) {
    if (ext == e) return std::string(type);
  }
  return "application/octet-stream";
}

namespace {

SchemeResponse local_file_answer(const AssetScope& scope, std::string_view uri_path,
                                 std::optional<std::string_view> range) {
  auto log = base::log::get("shellkit::web");
  // Takes off one slash, the separator after the address's host. The file path's own leading slash
  // has to follow it: "/%2Fhome%2Fa.wav" becomes "/home/a.wav", while "/home/a.wav" becomes a
  // relative path and is refused.
  if (!uri_path.empty() && uri_path.front() == '/') uri_path.remove_prefix(1);
  const fs::path path = percent_decode(uri_path);
  // The scope is checked first, so that a page learns nothing about files outside it.
  if (!scope.allows(path)) {
    log->error("asset protocol not configured to allow the path: {}", path.string());
    return {403, "text/plain", {}, "forbidden"};
  }
  // Opened without blocking, so that a pipe in a file's place cannot hold the thread; only a regular
  // file is served.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat st {};
  // A directory opens successfully for reading, so the S_ISREG test is what turns it into a 404.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    log->error("File does not exist at path: {}", path.string());
    return {404, "text/plain", {}, "not found"};
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::string type = media_content_type(path);
  // Without a Range header the default answer applies, which is whole_file, the same as for a
  // malformed header.
  RangeAnswer ranges = range ? answer_ranges(*range, size) : RangeAnswer{};
  auto file_span = [](std::uint64_t offset, std::uint64_t length) { return FileBody::Piece{{}, offset, length}; };

  if (ranges.kind == RangeAnswer::Kind::unsatisfiable) {
    ::close(fd);
    return {416, "text/plain", {{"Content-Range", "bytes */" + std::to_string(size)}}, "range not satisfiable"};
  }
  if (ranges.kind == RangeAnswer::Kind::whole_file) {
    SchemeResponse r{200, type, {{"Accept-Ranges", "bytes"}}, {}};
    r.file_body = std::make_shared<FileBody>(fd, std::vector<FileBody::Piece>{file_span(0, size)});
    return r;
  }
  // The form is first-last/size with an inclusive last: the first 500 bytes of a 1000-byte file
  // give "bytes 0-499/1000".
  auto content_range = [&](const ByteRange& r) {
    return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" + std::to_string(size);
  };
  // A single range is sent as plain file bytes under the file's own type. Its length is last -
  // first + 1 because last is inclusive: 0-499 is 500 bytes.
  if (ranges.parts.size() == 1) {
    const auto& part = ranges.parts.front();
    SchemeResponse r{206, type, {{"Content-Range", content_range(part)}, {"Accept-Ranges", "bytes"}}, {}};
    r.file_body =
        std::make_shared<FileBody>(fd, std::vector<FileBody::Piece>{file_span(part.first, part.last - part.first + 1)});
    return r;
  }
  const std::string boundary = "velmar-byteranges";
  // Pieces alternate between a part's header text and its span of the file, then a closing
  // delimiter: two ranges make five pieces. The line break before a delimiter belongs to the
  // delimiter, so `separator` is empty for the first part and "\r\n" from the second on.
  std::vector<FileBody::Piece> pieces;
  std::string separator;
  for (const auto& part : ranges.parts) {
    pieces.push_back({separator + "--" + boundary + "\r\nContent-Type: " + type +
                      "\r\nContent-Range: " + content_range(part) + "\r\n\r\n"});
    pieces.push_back(file_span(part.first, part.last - part.first + 1));
    separator = "\r\n";
  }
  pieces.push_back({"\r\n--" + boundary + "--\r\n"});
  SchemeResponse r{206, "multipart/byteranges; boundary=" + boundary, {{"Accept-Ranges", "bytes"}}, {}};
  r.file_body = std::make_shared<FileBody>(fd, std::move(pieces));
  return r;
}

}  // namespace

SchemeResponse serve_local_file(const AssetScope& scope, std::string_view uri_path,
                                std::optional<std::string_view> range) {
  auto answer = local_file_answer(scope, uri_path, range);
  // The web engine's media player cannot read from an application's own schemes, so our pages fetch the
  // file and play it from memory; the fetch crosses from our pages' origin and needs this header.
  answer.headers.emplace_back("Access-Control-Allow-Origin", std::string(kPageOrigin));
  return answer;
}

}  // namespace shellkit::web
