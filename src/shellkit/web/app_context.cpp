/*
 * Assembles the application context from built-in constants and the pages handed in.
 * build_app_context parses the version and checks the development address before it fills the
 * configuration, so a malformed one of these ends the build with an exception and no context is
 * returned.
 */
#include "shellkit/web/app_context.h"

#include <charconv>
#include <stdexcept>

namespace shellkit::web {

namespace {

constexpr std::string_view kDescription = "Velmar \xE2\x80\x94 local Russian dictation";
constexpr std::string_view kDevUrl = "http://localhost:1420";
constexpr std::string_view kUpdateEndpoint = "https://velmar.app/releases/latest.json";
// Base64 of a minisign public-key file (comment line with the key id, then the key line).
constexpr std::string_view kUpdatePubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzk5RDcyOUFGMDhDRTI3OApSV1I0NG96d21uS2R5UkFiTlRNakU3anNZ"
    "OVA1SjZxSTJxcVgwK3lqc3VpVTBvcjF6Y3NNQmdHcwo=";

void check_dev_url(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) {
    throw std::runtime_error("invalid development address \"" + std::string(url) + "\": missing scheme");
  }
  auto rest = url.substr(scheme_end + 3);
  if (rest.empty() || rest.front() == '/' || rest.front() == ':') {
    throw std::runtime_error("invalid development address \"" + std::string(url) + "\": missing host");
  }
}

}  // namespace

SemanticVersion parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::string_view rest = text;
  for (std::size_t i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    auto piece = i < 2 ? rest.substr(0, dot) : rest;
    // A lone "0" is valid, but a leading zero as in "1.02.3" is not.
    if ((i < 2 && dot == std::string_view::npos) || piece.empty() || (piece.size() > 1 && piece.front() == '0')) {
      throw std::runtime_error("invalid version \"" + std::string(text) + "\"");
    }
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), *parts[i]);
    // Catches numbers too large for 64 bits, signs, and trailing text such as "3-beta".
    if (ec != std::errc() || end != piece.data() + piece.size()) {
      throw std::runtime_error("invalid version \"" + std::string(text) + "\"");
    }
    if (i < 2) rest = rest.substr(dot + 1);
  }
  return v;
}

AppContext build_app_context(PageAssetSet assets) {
  AppContext ctx;
  ctx.identity =
      AppIdentity{std::string(kProductName), parse_semantic_version(kVersion), std::string(kDescription), "velmar"};
  check_dev_url(kDevUrl);

  auto& c = ctx.config;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;
  c.content_security_policy = std::string(embedded_csp_template());
  c.asset_protocol_scope = {"$APPDATA/" + std::string(kRecordingsFolder) + "/**"};
  c.dev_url = kDevUrl;
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.licence = "MIT";
  c.plugins = nlohmann::json{{"updater",
                              {{"endpoints", {std::string(kUpdateEndpoint)}},
                               {"pubkey", std::string(kUpdatePubkey)},
                               {"windows", {{"installMode", "passive"}}}}}};

  ctx.default_window_icon = WindowIcon{32, 32, embedded_window_icon_rgba()};
  // `assets` is moved from here and must not be used afterwards.
  ctx.assets = std::make_unique<AssetTable>(std::move(assets));
  ctx.permissions = build_permission_table();
  ctx.windows = {{std::string(kMainWindow), "/"}, {std::string(kOverlayWindow), "src/overlay/index.html"}};
  return ctx;
}

}  // namespace shellkit::web
