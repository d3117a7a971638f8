#pragma once
// The embedded page assets as the start-up hands them over: references to constant data only.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shellkit::web {

// One file of the front-end build: its key ("/" + path below the build's output folder) and its bytes
// as one brotli stream.
struct PageAsset {
  std::string_view key;
  std::span<const std::uint8_t> stored;
};

struct PageAssetSet {
  std::vector<PageAsset> assets;                       // in table order
  std::vector<std::string_view> global_script_hashes;  // "'sha256-<base64>'", one per script file
  std::map<std::string, std::vector<std::string>, std::less<>> page_script_hashes;  // inline scripts: none
};

// The tables generated from the front-end build at build time (page_assets.cpp in the build folder).
PageAssetSet embedded_page_assets();
// Default window icon: 32 x 32 RGBA pixels, rows top to bottom (the page icon's pixels).
std::span<const std::uint8_t> embedded_window_icon_rgba();
// The content-security policy of the served pages, with "{script-hashes}" where the hashes go.
std::string_view embedded_csp_template();
// The script that defines the bridge objects in every page; evaluated as "<source>(config);".
std::string_view embedded_bridge_script();

}  // namespace shellkit::web
