/*
 * Decides whether an address loads in the web view, goes to the opener or is refused, and builds
 * page addresses.
 */
#include "shellkit/web/navigation.h"

#include "shellkit/web/page_scheme.h"

namespace shellkit::web {

NavigationVerdict decide_navigation(const PermissionTable& table, std::string_view uri) {
  if (page_origin(uri) == Origin::Local || uri == "about:blank") return NavigationVerdict::Allow;
  if (check_opener_scope(table, uri)) return NavigationVerdict::OpenExternally;
  return NavigationVerdict::Refuse;
}

std::string page_url(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  // With leading slashes gone, exactly one separates origin and page; "/" gives the origin's root.
  return std::string(kPageOrigin) + "/" + std::string(page);
}

}  // namespace shellkit::web
