#include "shellkit/web/asset_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

using namespace shellkit::web;
namespace fs = std::filesystem;

namespace {

std::string encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      out += static_cast<char>(c);
    else
      out += '%', out += hex[c >> 4], out += hex[c & 15];
  }
  return out;
}

class AssetSchemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("velmar-asset-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_ / "data/recordings");
    fs::create_directories(root_ / "music");
    for (int i = 0; i < 1000; ++i) content_ += static_cast<char>(i % 251);
    write(root_ / "data/recordings/velmar-1.wav", content_);
    write(root_ / "music/queued #1 100%.mp3", "queued");
    write(root_ / "music/other.mp3", "other");
    write(root_ / "data/secret.json", "{}");
    fs::create_symlink(root_ / "data/secret.json", root_ / "data/recordings/link.wav");
    scope_.allow_directory(root_ / "data/recordings");
    scope_.allow_file(root_ / "music/queued #1 100%.mp3");
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  std::string url_path(const fs::path& p) const { return "/" + encode(p.string()); }

  fs::path root_;
  std::string content_;
  AssetScope scope_;
};

}  // namespace

TEST_F(AssetSchemeTest, WholeFileInScope) {
  auto r = serve_local_file(scope_, url_path(root_ / "data/recordings/velmar-1.wav"), std::nullopt);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "audio/wav");
  EXPECT_EQ(r.body, content_);
  auto q = serve_local_file(scope_, url_path(root_ / "music/queued #1 100%.mp3"), std::nullopt);
  EXPECT_EQ(q.status, 200);
  EXPECT_EQ(q.body, "queued");
}

TEST_F(AssetSchemeTest, RangesGive206WithContentRange) {
  const auto path = url_path(root_ / "data/recordings/velmar-1.wav");
  struct Row {
    const char* range;
    std::size_t first;
    std::size_t length;
  };
  const Row rows[] = {
      {"bytes=0-99", 0, 100}, {"bytes=900-", 900, 100}, {"bytes=-10", 990, 10}, {"bytes=990-5000", 990, 10}};
  for (const auto& row : rows) {
    auto r = serve_local_file(scope_, path, std::string_view(row.range));
    ASSERT_EQ(r.status, 206) << row.range;
    EXPECT_EQ(r.body, content_.substr(row.first, row.length)) << row.range;
    const std::string expected =
        "bytes " + std::to_string(row.first) + "-" + std::to_string(row.first + row.length - 1) + "/1000";
    EXPECT_NE(
        std::find(r.headers.begin(), r.headers.end(), std::pair<std::string, std::string>{"Content-Range", expected}),
        r.headers.end())
        << row.range;
  }
  auto multi = serve_local_file(scope_, path, std::string_view("bytes=0-1, 10-11"));
  EXPECT_EQ(multi.status, 206);
  EXPECT_EQ(multi.content_type.rfind("multipart/byteranges; boundary=", 0), 0u);
  EXPECT_NE(multi.body.find("Content-Range: bytes 10-11/1000"), std::string::npos);
  EXPECT_EQ(serve_local_file(scope_, path, std::string_view("bytes=5000-")).status, 416);
}

TEST_F(AssetSchemeTest, OutsideTheScopeIs403MissingIs404) {
  struct Row {
    fs::path path;
    int status;
  };
  const Row rows[] = {
      {root_ / "music/other.mp3", 403},                 // not queued
      {root_ / "data/secret.json", 403},                // data folder, but not recordings
      {root_ / "data/recordings/../secret.json", 403},  // climbs out
      {root_ / "data/recordings/link.wav", 403},        // a link that points out
      {"/etc/passwd", 403},
      {root_ / "data/recordings/missing.wav", 404},
      {root_ / "music/missing.mp3", 403},  // existence outside the scope is not told
  };
  for (const auto& row : rows) {
    EXPECT_EQ(serve_local_file(scope_, url_path(row.path), std::nullopt).status, row.status) << row.path;
  }
  EXPECT_EQ(serve_local_file(scope_, "relative.wav", std::nullopt).status, 403);
}

TEST_F(AssetSchemeTest, ForgottenFilesLeaveTheScope) {
  const auto path = root_ / "music/queued #1 100%.mp3";
  scope_.forget_file(path);
  EXPECT_EQ(serve_local_file(scope_, url_path(path), std::nullopt).status, 403);
}

// The pages play a file from memory after fetching it from their own origin: without this header the web
// engine refuses them every answer.
TEST_F(AssetSchemeTest, EveryAnswerLetsOurPagesReadIt) {
  const auto recording = url_path(root_ / "data/recordings/velmar-1.wav");
  const std::pair<std::string, std::optional<std::string_view>> requests[] = {
      {recording, std::nullopt},                                     // 200
      {recording, std::string_view("bytes=0-9")},                    // 206
      {recording, std::string_view("bytes=5000-")},                  // 416
      {url_path(root_ / "music/other.mp3"), std::nullopt},           // 403
      {url_path(root_ / "data/recordings/gone.wav"), std::nullopt},  // 404
  };
  for (const auto& [path, range] : requests) {
    auto r = serve_local_file(scope_, path, range);
    auto allowed = std::count(r.headers.begin(), r.headers.end(),
                              std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "velmar://localhost"});
    EXPECT_EQ(allowed, 1) << path << " status " << r.status;
  }
}
