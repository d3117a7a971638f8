#pragma once
// The addresses our pages live at.
#include <string_view>

namespace shellkit::web {

// The pages' origin: "velmar://localhost/<key without the leading slash>".
inline constexpr std::string_view kPageScheme = "velmar";
inline constexpr std::string_view kPageOrigin = "velmar://localhost";
// The local-file scheme through which a page plays a recording: "asset://localhost/<encoded path>".
inline constexpr std::string_view kAssetScheme = "asset";

}  // namespace shellkit::web
