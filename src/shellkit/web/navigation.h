#pragma once
// Where a web view may go: our own pages only. Web addresses the URL opener admits go to the user's
// browser instead; everything else is refused.
#include "shellkit/web/permissions.h"

#include <string>
#include <string_view>

namespace shellkit::web {

enum class NavigationVerdict { Allow, OpenExternally, Refuse };

// `uri` is the address a frame is about to load. The empty document "about:blank" is allowed: it has no
// content of its own and the bridge refuses every call made from it.
NavigationVerdict decide_navigation(const PermissionTable& table, std::string_view uri);

// The address a window loads for its page ("/" or "src/overlay/index.html").
std::string page_url(std::string_view page);

}  // namespace shellkit::web
