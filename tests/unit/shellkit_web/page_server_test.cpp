/*
 * Follows a page request from its path to the finished answer. resolve_asset tidies the path,
 * tries it against the table, falls back to the main page and picks the content type; serve_page
 * turns the result into status, body and policy header. Most tests use a small hand-made table
 * with known script hashes, and one checks the policy that is really embedded.
 */
#include "shellkit/web/page_server.h"

#include <gtest/gtest.h>

#include "unit/shellkit_web/brotli_fixture.h"

#include <string>
#include <vector>

using namespace shellkit::web;

namespace {

// The first byte is not valid UTF-8, so treating the file as text anywhere on the way would change
// it.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";

// A small table shaped like the real one.
struct Fixture {
  // Declared before the table and so destroyed after it, which keeps the compressed bytes alive as
  // long as the table.
  std::vector<std::vector<std::uint8_t>> streams;
  // Starts empty because the streams are only made in the constructor body, which then assigns the
  // real table.
  AssetTable table{PageAssetSet{}};

  Fixture() {
    const std::vector<std::pair<std::string_view, std::string>> files{
        {"/index.html", "<main>"},
        {"/src/overlay/index.html", "<overlay>"},
        {"/favicon.png", kPng},
        {"/assets/main-AbC-1234.js", "main()"},
        {"/assets/main-AbC-1234.css", "body{}"},
        {"/assets/lib.mjs", "lib()"},
        {"/assets/noext", "plain text"},
        {"/assets/logo.svg", "<svg/>"},
    };
    // Room for all streams up front, so the vector does not move earlier ones while entries are
    // being made from them.
    streams.reserve(files.size());
    PageAssetSet set;
    for (const auto& [key, text] : files) {
      streams.push_back(brotli_stream(text));
      set.assets.push_back({key, streams.back()});
    }
    set.global_script_hashes = {"'sha256-A'", "'sha256-B'"};
    table = AssetTable(std::move(set));
  }
};

}  // namespace

TEST(ResolveAsset, PathsFallBackAndGetTheirContentTypes) {
  Fixture f;
  struct Row {
    const char* path;
    const char* key;
    const char* type;
  };
  // Paths are tidied before the lookup: "src/overlay/" gains the leading slash, loses the trailing
  // one and matches once "/index.html" is appended. A backslash counts as a slash, and percent
  // codes are decoded first. Whatever still matches nothing gets the main page, even a path with
  // broken UTF-8.
  const Row rows[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/src/overlay/index.html", "/src/overlay/index.html", "text/html"},
      {"/src/overlay", "/src/overlay/index.html", "text/html"},  // "/index.html" appended
      {"src/overlay/", "/src/overlay/index.html", "text/html"},
      {"/src/overlay/index", "/src/overlay/index.html", "text/html"},                   // ".html" appended
      {"/assets/main-AbC-1234.js/", "/assets/main-AbC-1234.js", "text/javascript"},     // trailing slash
      {"/assets/main%2DAbC%2D1234.js", "/assets/main-AbC-1234.js", "text/javascript"},  // encoded hyphens
      {"/assets\\main-AbC-1234.css", "/assets/main-AbC-1234.css", "text/css"},
      {"/assets/lib.mjs", "/assets/lib.mjs", "text/javascript"},
      {"/favicon.png", "/favicon.png", "image/png"},
      {"/assets/noext", "/assets/noext", "application/octet-stream"},
      {"/assets/logo.svg", "/assets/logo.svg", "application/octet-stream"},
      {"/settings", "/index.html", "text/html"},  // a client-side route serves the main page
      {"/%FF%FEbad", "/index.html", "text/html"},
  };
  for (const auto& row : rows) {
    auto served = resolve_asset(f.table, row.path, "");
    ASSERT_TRUE(served) << row.path;
    EXPECT_EQ(served.value().key, row.key) << row.path;
    EXPECT_EQ(served.value().content_type, row.type) << row.path;
    // With an empty template even HTML pages carry no policy.
    EXPECT_FALSE(served.value().csp_header) << row.path;
  }
  EXPECT_EQ(resolve_asset(f.table, "/favicon.png", "").value().bytes, kPng);
}

TEST(ResolveAsset, NotFoundOnlyWithoutAMainPage) {
  std::vector<std::uint8_t> css = brotli_stream("x");
  PageAssetSet set;
  // The fallback needs "/index.html"; with only a style sheet in the table there is nothing to
  // fall back to.
  set.assets = {{"/a.css", css}};
  AssetTable table(std::move(set));
  auto missing = resolve_asset(table, "/nothing", "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(serve_page(table, "/nothing", "").status, 404);
}

TEST(ServePage, PagesCarryThePolicyWithTheScriptHashesOtherFilesDoNot) {
  Fixture f;
  // The template ends in a newline, which must not reach the header, since a header value cannot
  // contain one. The placeholder is replaced by the hashes, separated by single spaces.
  const std::string tmpl = "default-src 'self'; script-src 'self' {script-hashes}; object-src 'none'\n";
  auto page = serve_page(f.table, "/", tmpl);
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<main>");
  ASSERT_EQ(page.headers.size(), 1u);
  EXPECT_EQ(page.headers[0].first, "Content-Security-Policy");
  EXPECT_EQ(page.headers[0].second, "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'; object-src 'none'");
  EXPECT_TRUE(serve_page(f.table, "/assets/main-AbC-1234.js", tmpl).headers.empty());
}

TEST(ServePage, TheEmbeddedPolicyAllowsOnlyOurOwnScripts) {
  AssetTable table(embedded_page_assets());
  auto page = serve_page(table, "/", embedded_csp_template());
  ASSERT_EQ(page.headers.size(), 1u);
  const auto& policy = page.headers[0].second;
  EXPECT_NE(policy.find("script-src 'self' 'sha256-"), std::string::npos) << policy;
  EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
  // Plain substring checks: a wildcard or a bare scheme would admit foreign sources, and a
  // remaining placeholder would mean that the hashes were never filled in.
  for (auto loose : {"unsafe-inline", "unsafe-eval", "*", "{script-hashes}", "http:", "https:"}) {
    EXPECT_EQ(policy.find(loose), std::string::npos) << loose;
  }
}

// Decoding works on bytes, and the result is then made valid UTF-8: %D0%B7 joins into one letter,
// while a lone %FF becomes U+FFFD. A percent sign without two hex digits after it stays as it is.
TEST(PercentDecode, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(percent_decode("a%20b%2Fc"), "a b/c");
  EXPECT_EQ(percent_decode("%D0%B7%D0%B0"), "\xD0\xB7\xD0\xB0");
  EXPECT_EQ(percent_decode("%FFx"), "\xEF\xBF\xBDx");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz"), "%zz");
}
