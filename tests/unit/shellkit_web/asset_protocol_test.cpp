/*
 * Serves local files to the pages through a scope of allowed directories and files, and checks
 * status, headers and body of the answers. The fixture builds a small tree in the temporary
 * directory, with some files in the scope and some outside it. Each test turns a file path into a
 * request path with url_path, passes it to serve_local_file with or without a Range header, and
 * collects the bytes with body_of. The scope has to be filled before a request is made, since it
 * decides between 403 and everything else.
 */
#include "shellkit/web/asset_protocol.h"
#include "shellkit/web/byte_ranges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>
#include <random>

using namespace shellkit::web;
namespace fs = std::filesystem;

namespace {

// Percent-encodes all but letters, digits and four marks, so a whole path becomes one segment: "/"
// turns into "%2F" and "#" (0x23) into "%23".
std::string encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a negative char would be invalid for isalnum and would index before
  // the start of the hex table.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      out += static_cast<char>(c);
    else
      out += '%', out += hex[c >> 4], out += hex[c & 15];
  }
  return out;
}

// The answer's body as WebKit receives it: read in small blocks, so that every piece boundary is crossed.
std::string body_of(const SchemeResponse& r) {
  if (!r.file_body) return r.body;
  std::string out;
  char block[7];
  while (true) {
    // A failed read ends the loop just as the end of the file does, so an error shows up in the
    // tests as a body that is too short.
    auto got = r.file_body->read(block, sizeof block);
    if (!got || got.value() == 0) break;
    out.append(block, got.value());
  }
  return out;
}

class AssetSchemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps test processes that run at the same time out of each other's trees.
    root_ = fs::temp_directory_path() / ("velmar-asset-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_ / "data/recordings");
    fs::create_directories(root_ / "music");
    // Neighbouring bytes differ and the pattern repeats only after 251, so a range that is off by
    // one, or by a round block size, gives different bytes. The length of 1000 is the total seen
    // in the Content-Range values.
    for (int i = 0; i < 1000; ++i) content_ += static_cast<char>(i % 251);
    write(root_ / "data/recordings/velmar-1.wav", content_);
    // The name holds a space, "#" and "%", which have a meaning in URLs and get through only if
    // encoding and decoding agree.
    write(root_ / "music/queued #1 100%.mp3", "queued");
    write(root_ / "music/other.mp3", "other");
    write(root_ / "data/secret.json", "{}");
    // The link itself lies in the allowed directory while its target does not, so judging the path
    // by its text alone would let it through.
    fs::create_symlink(root_ / "data/secret.json", root_ / "data/recordings/link.wav");
    // One whole directory and one single file are allowed; other.mp3 and secret.json stay outside
    // although they lie close by.
    scope_.allow_directory(root_ / "data/recordings");
    scope_.allow_file(root_ / "music/queued #1 100%.mp3");
  }
  void TearDown() override { fs::remove_all(root_); }

  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before a test asks for them.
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
  EXPECT_EQ(body_of(r), content_);
  auto q = serve_local_file(scope_, url_path(root_ / "music/queued #1 100%.mp3"), std::nullopt);
  EXPECT_EQ(q.status, 200);
  EXPECT_EQ(body_of(q), "queued");
}

TEST_F(AssetSchemeTest, RangesGive206WithContentRange) {
  const auto path = url_path(root_ / "data/recordings/velmar-1.wav");
  struct Row {
    const char* range;
    std::size_t first;
    std::size_t length;
  };
  // A suffix counts from the end, so "-10" starts at 1000 - 10 = 990. An end past the file is cut
  // to the last byte, so "990-5000" also gives 10 bytes.
  const Row rows[] = {
      {"bytes=0-99", 0, 100}, {"bytes=900-", 900, 100}, {"bytes=-10", 990, 10}, {"bytes=990-5000", 990, 10}};
  for (const auto& row : rows) {
    auto r = serve_local_file(scope_, path, std::string_view(row.range));
    ASSERT_EQ(r.status, 206) << row.range;
    EXPECT_EQ(body_of(r), content_.substr(row.first, row.length)) << row.range;
    // Content-Range names the last byte inclusively: 990 with length 10 gives "bytes
    // 990-999/1000".
    const std::string expected =
        "bytes " + std::to_string(row.first) + "-" + std::to_string(row.first + row.length - 1) + "/1000";
    EXPECT_NE(
        std::find(r.headers.begin(), r.headers.end(), std::pair<std::string, std::string>{"Content-Range", expected}),
        r.headers.end())
        << row.range;
  }
  // Two ranges with a gap between them stay separate and need a multipart answer; the space after
  // the comma is accepted.
  auto multi = serve_local_file(scope_, path, std::string_view("bytes=0-1, 10-11"));
  EXPECT_EQ(multi.status, 206);
  EXPECT_EQ(multi.content_type.rfind("multipart/byteranges; boundary=", 0), 0u);
  EXPECT_NE(body_of(multi).find("Content-Range: bytes 10-11/1000"), std::string::npos);
  EXPECT_EQ(serve_local_file(scope_, path, std::string_view("bytes=5000-")).status, 416);
}

// What a Range header gets: overlapping and touching ranges merged, at most 16 parts, so an answer never
// holds more than the file.
TEST_F(AssetSchemeTest, RangeHeadersAreMergedAndCapped) {
  const auto path = url_path(root_ / "data/recordings/velmar-1.wav");
  // Builds single-byte ranges at a fixed distance: many(3, 10) is "bytes=0-0,10-10,20-20". A step
  // of 2 or more leaves a gap, so none of them touch and merging cannot lower their number.
  auto many = [](int count, int step) {
    std::string h = "bytes=";
    for (int i = 0; i < count; ++i) h += (i ? "," : "") + std::to_string(i * step) + "-" + std::to_string(i * step);
    return h;
  };
  std::vector<ByteRange> sixteen;
  for (std::uint64_t i = 0; i < 16; ++i) sixteen.push_back({i * 10, i * 10});
  std::string repeated = "bytes=0-999";
  while (repeated.size() < 15000) repeated += ",0-999";
  struct Row {
    std::string header;
    int status;
    std::vector<ByteRange> parts;  // for 206
  };
  // Merging comes before the limit of 16, so a very long header may still end as one range.
  // many(2000, 2) runs past the file, yet the starts 0 to 998 alone leave 500 separate ranges, and
  // the whole file is sent. Malformed headers are ignored with 200, while well-formed ones that
  // lie wholly past the end get 416.
  const Row rows[] = {
      {"bytes=0-99", 206, {{0, 99}}},
      {"bytes=0-1, 10-11", 206, {{0, 1}, {10, 11}}},
      {"bytes=50-59,0-9", 206, {{0, 9}, {50, 59}}},      // in file order
      {"bytes=0-499,100-199,400-999", 206, {{0, 999}}},  // overlapping
      {"bytes=10-19,0-9", 206, {{0, 19}}},               // touching
      {"bytes=-10,995-", 206, {{990, 999}}},             // a suffix overlapping a tail
      {"bytes=0-0,0-0,0-0,0-0", 206, {{0, 0}}},          // the same byte again and again
      {repeated, 206, {{0, 999}}},                       // 15 KB asking for the file 1,364 times
      {many(16, 10), 206, sixteen},                      // 16 parts: answered part by part
      {many(17, 10), 200, {}},                           // 17: the whole file
      {many(2000, 2), 200, {}},
      {"bytes=5000-", 416, {}},
      {"bytes=5000-6000,7000-", 416, {}},
      {"bytes=abc", 200, {}},
      {"items=0-1", 200, {}},
      {"bytes=5-2", 200, {}},
      {"bytes=", 200, {}},  // an empty set, however written, is unusable rather than unsatisfiable
      {"bytes=  ", 200, {}},
      {"bytes=,,,,", 200, {}},
      {"bytes= , ,", 200, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.header.substr(0, 60));
    auto r = serve_local_file(scope_, path, std::string_view(row.header));
    ASSERT_EQ(r.status, row.status);
    std::string body = body_of(r);
    // The size announced before reading must match the bytes that reading then gives.
    if (r.file_body) {
      EXPECT_EQ(r.file_body->size(), body.size());
    }
    if (row.status == 200) {
      EXPECT_EQ(body, content_);
    }
    if (row.status != 206) continue;
    // Never more than the file and the parts' own headers.
    EXPECT_LE(body.size(), content_.size() + kMaxAnsweredRanges * 128);
    // When merging leaves a single range, the body is the bare bytes with no boundaries or part
    // headers, even if the request listed several ranges.
    if (row.parts.size() == 1) {
      const auto& p = row.parts.front();
      EXPECT_EQ(body, content_.substr(p.first, p.last - p.first + 1));
      continue;
    }
    std::size_t part_count = 0;
    for (auto at = body.find("Content-Range:"); at != std::string::npos; at = body.find("Content-Range:", at + 1))
      ++part_count;
    EXPECT_EQ(part_count, row.parts.size());
    for (const auto& p : row.parts) {
      // The text expected for a part runs from its Content-Range line over the blank line and the
      // data to the start of the next boundary. Content-Range therefore has to be the last header
      // of a part, and the data must have exactly the right length.
      std::string part_header = "Content-Range: bytes " + std::to_string(p.first) + "-" + std::to_string(p.last) +
                                "/1000\r\n\r\n" + content_.substr(p.first, p.last - p.first + 1) + "\r\n--";
      EXPECT_NE(body.find(part_header), std::string::npos) << p.first;
    }
    // The two dashes after the boundary name mark the end of the multipart body; without them a
    // reader would wait for another part.
    EXPECT_TRUE(body.ends_with("\r\n--velmar-byteranges--\r\n"));
  }
}

// A large file is sent from the file as WebKit reads it, not read whole first.
TEST_F(AssetSchemeTest, TheAnswerIsReadFromTheFileAsItIsSent) {
  const auto file = root_ / "data/recordings/long.wav";
  // Both versions have the same length, so the announced size stays true after the rewrite.
  // Writing refills the same file instead of replacing it, so a reader that already holds it open
  // sees the new bytes.
  write(file, std::string(1 << 20, 'a'));
  auto r = serve_local_file(scope_, url_path(file), std::nullopt);
  ASSERT_EQ(r.status, 200);
  ASSERT_TRUE(r.file_body);
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(r.file_body->size(), 1u << 20);
  // Changed after the answer was made: the bytes sent are the file's at the time of reading.
  write(file, std::string(1 << 20, 'b'));
  char block[4096];
  auto got = r.file_body->read(block, sizeof block);
  ASSERT_TRUE(got);
  EXPECT_EQ(got.value(), sizeof block);
  EXPECT_EQ(block[0], 'b');
}

TEST_F(AssetSchemeTest, OutsideTheScopeIs403MissingIs404) {
  struct Row {
    fs::path path;
    int status;
  };
  // Joining paths does not resolve "..", and encode leaves dots alone, so the climbing path
  // reaches the server as written. The two missing files differ only in scope: the one in the
  // recordings directory gives 404, the other 403.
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
  // Without the leading slash the request gets the same answer as a path outside the scope.
  EXPECT_EQ(serve_local_file(scope_, "relative.wav", std::nullopt).status, 403);
}

TEST_F(AssetSchemeTest, ForgottenFilesLeaveTheScope) {
  const auto path = root_ / "music/queued #1 100%.mp3";
  scope_.forget_file(path);
  // The file is still on disk, so the 403 comes from the scope alone.
  EXPECT_EQ(serve_local_file(scope_, url_path(path), std::nullopt).status, 403);
}

// The pages play a file from memory after fetching it from their own origin: without this header the web
// engine refuses them every answer.
TEST_F(AssetSchemeTest, EveryAnswerLetsOurPagesReadIt) {
  const auto recording = url_path(root_ / "data/recordings/velmar-1.wav");
  // One request for each status the server gives in these tests, because error answers need the
  // header as much as successful ones.
  const std::pair<std::string, std::optional<std::string_view>> requests[] = {
      {recording, std::nullopt},                                     // 200
      {recording, std::string_view("bytes=0-9")},                    // 206
      {recording, std::string_view("bytes=5000-")},                  // 416
      {url_path(root_ / "music/other.mp3"), std::nullopt},           // 403
      {url_path(root_ / "data/recordings/gone.wav"), std::nullopt},  // 404
  };
  for (const auto& [path, range] : requests) {
    auto r = serve_local_file(scope_, path, range);
    // Counted instead of searched for, because browsers reject an answer that carries this header
    // twice just as they reject one without it.
    auto allowed = std::count(r.headers.begin(), r.headers.end(),
                              std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "velmar://localhost"});
    EXPECT_EQ(allowed, 1) << path << " status " << r.status;
  }
}
