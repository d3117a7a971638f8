#include "shellkit/web/asset_protocol.h"

#include "base/log.h"
#include "shellkit/web/page_scheme.h"
#include "shellkit/web/page_server.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <vector>

namespace shellkit::web {

namespace fs = std::filesystem;

namespace {

fs::path canonical_or_empty(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? fs::path() : c;
}

bool is_within(const fs::path& path, const fs::path& dir) {
  auto [d, p] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
  return d == dir.end();
}

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

std::optional<std::uint64_t> parse_number(std::string_view s) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// Parses "bytes=a-b, c-, -n" against a file of `size` bytes. Nothing for a header that is not a byte
// range (then the whole file is served); an empty list when no range can be satisfied.
std::optional<std::vector<ByteRange>> parse_ranges(std::string_view header, std::uint64_t size) {
  std::string h = trim(header);
  if (h.rfind("bytes=", 0) != 0) return std::nullopt;
  std::vector<ByteRange> out;
  std::string_view rest = std::string_view(h).substr(6);
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string part = trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    auto dash = part.find('-');
    if (dash == std::string::npos) return std::nullopt;
    auto a = std::string_view(part).substr(0, dash);
    auto b = std::string_view(part).substr(dash + 1);
    if (a.empty()) {  // suffix range: the last n bytes
      auto n = parse_number(b);
      if (!n) return std::nullopt;
      if (*n == 0 || size == 0) continue;
      out.push_back({size - std::min(*n, size), size - 1});
      continue;
    }
    auto first = parse_number(a);
    if (!first) return std::nullopt;
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!b.empty()) {
      auto l = parse_number(b);
      if (!l || *l < *first) return std::nullopt;
      last = std::min(*l, last);
    }
    if (*first >= size) continue;
    out.push_back({*first, last});
  }
  return out;
}

std::string read_part(std::ifstream& in, std::uint64_t first, std::uint64_t length) {
  std::string bytes(length, '\0');
  in.clear();
  in.seekg(static_cast<std::streamoff>(first));
  in.read(bytes.data(), static_cast<std::streamsize>(length));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

}  // namespace

void AssetScope::allow_directory(const fs::path& dir) {
  auto c = canonical_or_empty(dir);
  if (c.empty()) return;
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
  if (!path.is_absolute()) return false;
  auto c = canonical_or_empty(path);
  if (c.empty()) return false;
  std::lock_guard lock(mutex_);
  if (files_.count(c) != 0) return true;
  return std::any_of(directories_.begin(), directories_.end(), [&](const fs::path& d) { return is_within(c, d); });
}

std::string media_content_type(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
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
  if (!uri_path.empty() && uri_path.front() == '/') uri_path.remove_prefix(1);
  const fs::path path = percent_decode(uri_path);
  // The scope is checked first, so that a page learns nothing about files outside it.
  if (!scope.allows(path)) {
    log->error("asset protocol not configured to allow the path: {}", path.string());
    return {403, "text/plain", {}, "forbidden"};
  }
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    log->error("File does not exist at path: {}", path.string());
    return {404, "text/plain", {}, "not found"};
  }
  const std::uint64_t size = fs::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  if (ec || !in) {
    log->error("File does not exist at path: {}", path.string());
    return {404, "text/plain", {}, "not found"};
  }
  const std::string type = media_content_type(path);
  std::optional<std::vector<ByteRange>> ranges;
  if (range) ranges = parse_ranges(*range, size);
  if (!ranges) {
    SchemeResponse r{200, type, {{"Accept-Ranges", "bytes"}}, read_part(in, 0, size)};
    return r;
  }
  if (ranges->empty()) {
    return {416, "text/plain", {{"Content-Range", "bytes */" + std::to_string(size)}}, "range not satisfiable"};
  }
  auto content_range = [&](const ByteRange& r) {
    return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" + std::to_string(size);
  };
  if (ranges->size() == 1) {
    const auto& r = ranges->front();
    return {206,
            type,
            {{"Content-Range", content_range(r)}, {"Accept-Ranges", "bytes"}},
            read_part(in, r.first, r.last - r.first + 1)};
  }
  const std::string boundary = "velmar-byteranges";
  std::string body;
  for (const auto& r : *ranges) {
    body += "--" + boundary + "\r\nContent-Type: " + type + "\r\nContent-Range: " + content_range(r) + "\r\n\r\n";
    body += read_part(in, r.first, r.last - r.first + 1);
    body += "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return {206, "multipart/byteranges; boundary=" + boundary, {{"Accept-Ranges", "bytes"}}, std::move(body)};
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
