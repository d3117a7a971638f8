#pragma once
// The "asset" local-file scheme: a page plays a local recording through it. Only the recordings folder
// and the files queued for transcription are reachable, never the rest of the disk.
#include "shellkit/web/scheme_response.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace shellkit::web {

// Safe from any thread: the queue adds files while the GTK thread serves requests.
class AssetScope {
 public:
  void allow_directory(const std::filesystem::path& dir);  // the directory and everything below it
  void allow_file(const std::filesystem::path& file);
  void forget_file(const std::filesystem::path& file);
  // Whether the canonical form of `path` (symbolic links and ".." resolved) lies in the scope.
  bool allows(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> directories_;
  std::set<std::filesystem::path> files_;
};

// Answers one "asset" request. `uri_path` is the address's path (the percent-encoded file path, with or
// without its leading "/"); `range` is the request's Range header when it has one.
// 200 whole file, 206 the requested part (several ranges as multipart/byteranges), 403 outside the
// scope, 404 missing file, 416 a range that the file cannot satisfy. Every answer lets our pages read it
// (Access-Control-Allow-Origin: our pages' origin).
SchemeResponse serve_local_file(const AssetScope& scope, std::string_view uri_path,
                                std::optional<std::string_view> range);

// Content type of a local media file by its extension.
std::string media_content_type(const std::filesystem::path& path);

}  // namespace shellkit::web
