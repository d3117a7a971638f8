/*
 * Builds the application context from the embedded pages and compares what it carries with fixed
 * values: identity, configuration, icon, page table and windows. A second test covers the version
 * parser that the first one uses for its expected version.
 */
#include "shellkit/web/app_context.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace shellkit::web;

TEST(AppContext, BuiltInValues) {
  auto set = embedded_page_assets();
  // Taken before the move below; afterwards the set's contents belong to the context and can no
  // longer be counted here.
  const auto entries = set.assets.size();
  AppContext ctx = build_app_context(std::move(set));
  EXPECT_EQ(ctx.identity.product_name, "Velmar");
  EXPECT_EQ(ctx.identity.version, parse_semantic_version(VELMAR_VERSION));
  EXPECT_EQ(ctx.identity.description, "Velmar \xE2\x80\x94 local Russian dictation");
  // The size counts bytes, not characters: the text has 32 characters, and its dash takes three
  // bytes in UTF-8, which makes 34.
  EXPECT_EQ(ctx.identity.description.size(), 34u);
  EXPECT_EQ(ctx.identity.package_name, "velmar");
  EXPECT_EQ(ctx.config.identifier, "app.velmar");
  EXPECT_EQ(ctx.config.version, VELMAR_VERSION);
  EXPECT_EQ(ctx.config.licence, "MIT");
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
  ASSERT_TRUE(ctx.assets);
  EXPECT_EQ(ctx.assets->entries().size(), entries);
  EXPECT_TRUE(ctx.assets->get("/index.html"));

  const auto& updater = ctx.config.plugins.at("updater");
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  const std::string endpoint = updater.at("endpoints")[0];
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  EXPECT_TRUE(endpoint.ends_with("/releases/latest.json"));
  EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152u);
  EXPECT_EQ(updater.at("windows"), nlohmann::json({{"installMode", "passive"}}));
  // Endpoints, public key and windows are the three keys checked above, so a further key in the
  // updater section fails here.
  EXPECT_EQ(updater.size(), 3u);

  ASSERT_EQ(ctx.windows.size(), 2u);
  EXPECT_EQ(ctx.windows[0].label, "main");
  EXPECT_EQ(ctx.windows[0].page, "/");
  EXPECT_EQ(ctx.windows[1].label, "recording_overlay");
  EXPECT_EQ(ctx.windows[1].page, "src/overlay/index.html");
}

TEST(SemanticVersionParse, RejectsWhatIsNotMajorMinorPatch) {
  EXPECT_EQ(parse_semantic_version("12.0.3"), (SemanticVersion{12, 0, 3}));
  for (auto bad : {"", "0.1", "0.1.0.1", "a.b.c", "01.1.0", "0.1.-1", "0..1"}) {
    EXPECT_THROW(parse_semantic_version(bad), std::runtime_error) << bad;
  }
}
