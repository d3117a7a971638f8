/*
 * Checks the table that holds the pages as Brotli streams and decodes them on request. The first
 * tests use the assets embedded in the program and compare them with the build output, the script
 * hashes and the icon size. The last one fills a table with damaged streams made from a good one,
 * to show that a failed decode gives no result instead of partial data.
 */
#include "shellkit/web/asset_table.h"

#include <gtest/gtest.h>

#include "unit/shellkit_web/brotli_fixture.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace shellkit::web;

namespace {

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// Every generated entry decodes to exactly the file the front-end build wrote.
TEST(EmbeddedAssets, RoundTripMatchesTheBuildOutput) {
  AssetTable table(embedded_page_assets());
  // Without a lower limit an empty table would pass, since the loop below would have nothing to
  // compare.
  ASSERT_GE(table.entries().size(), 8u);
  for (const auto& entry : table.entries()) {
    auto served = table.get(entry.key);
    ASSERT_TRUE(served) << entry.key;
    // Keys start with a slash, so they can be appended directly to the output directory.
    EXPECT_EQ(*served, read(std::string(VELMAR_BINARY_DIR) + "/web-dist" + std::string(entry.key))) << entry.key;
  }
  auto keys = std::vector<std::string_view>();
  for (const auto& e : table.entries()) keys.push_back(e.key);
  EXPECT_NE(std::find(keys.begin(), keys.end(), "/index.html"), keys.end());
  EXPECT_NE(std::find(keys.begin(), keys.end(), "/src/overlay/index.html"), keys.end());
  EXPECT_NE(std::find(keys.begin(), keys.end(), "/favicon.png"), keys.end());
}

TEST(EmbeddedAssets, OneHashPerScriptInPolicyForm) {
  auto set = embedded_page_assets();
  auto scripts = std::count_if(set.assets.begin(), set.assets.end(), [](const PageAsset& a) {
    // The length test comes first because size() - 3 would wrap around for a shorter key and make
    // substr throw.
    return a.key.size() > 3 && a.key.substr(a.key.size() - 3) == ".js";
  });
  ASSERT_EQ(set.global_script_hashes.size(), static_cast<std::size_t>(scripts));
  for (auto h : set.global_script_hashes) {
    // A SHA-256 digest has 32 bytes, which is 44 characters in Base64; with the 8 of "'sha256-"
    // and the closing quote that makes 53.
    EXPECT_EQ(h.size(), 53u) << h;
    EXPECT_EQ(h.substr(0, 8), "'sha256-");
    EXPECT_EQ(h.back(), '\'');
  }
  AssetTable table(std::move(set));
  EXPECT_EQ(table.script_hashes("/index.html").size(), static_cast<std::size_t>(scripts));
}

TEST(EmbeddedAssets, WindowIconIs32By32Rgba) { EXPECT_EQ(embedded_window_icon_rgba().size(), 32u * 32u * 4u); }

TEST(AssetTableGet, MissingKeyAndDamagedStreamsGiveNothing) {
  const std::string big(20000, 'x');  // more than one 4,096-byte buffer each way
  auto good = brotli_stream(big);
  // One byte less leaves the stream unfinished, and one byte more leaves data after its end; both
  // must count as damage.
  auto truncated = std::vector<std::uint8_t>(good.begin(), good.end() - 1);
  auto trailing = good;
  trailing.push_back(0);
  std::vector<std::uint8_t> garbage{1, 2, 3, 4, 5};
  std::vector<std::uint8_t> empty;
  PageAssetSet set;
  set.assets = {
      {"/good", good}, {"/truncated", truncated}, {"/trailing", trailing}, {"/garbage", garbage}, {"/empty", empty}};
  AssetTable table(std::move(set));
  ASSERT_TRUE(table.get("/good"));
  EXPECT_EQ(*table.get("/good"), big);
  // The last key lacks only the slash: the table matches keys exactly and leaves any tidying of
  // paths to its callers.
  for (auto key : {"/truncated", "/trailing", "/garbage", "/empty", "/absent", "good"}) {
    EXPECT_FALSE(table.get(key)) << key;
  }
}
