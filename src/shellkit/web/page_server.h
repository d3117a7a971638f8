#pragma once
// Serving the embedded pages under the page scheme: request path -> entry with fallbacks, content type
// and the content-security policy of the HTML pages.
#include "base/result.h"
#include "shellkit/web/asset_table.h"
#include "shellkit/web/page_scheme.h"
#include "shellkit/web/scheme_response.h"

#include <optional>
#include <string>
#include <string_view>

namespace shellkit::web {

struct ServedAsset {
  std::string key;
  std::string bytes;
  std::string content_type;
  std::optional<std::string> csp_header;  // only on HTML pages, when a policy is configured
};

// `csp_template`: the configured policy with "{script-hashes}" where the page's script hashes go, or
// empty for no policy.
base::Result<ServedAsset> resolve_asset(const AssetTable& table, std::string_view path, std::string_view csp_template);

// The whole answer of the page scheme for a request path (status 200, or 404 when nothing matched).
SchemeResponse serve_page(const AssetTable& table, std::string_view path, std::string_view csp_template);

// Content type: judged from the bytes first (PNG signature), else from the path's extension.
std::string content_type_for(std::string_view path, std::string_view bytes);

// Percent-decodes `text`; byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode(std::string_view text);

// The policy with the hashes filled in.
std::string content_security_policy(std::string_view csp_template, const std::vector<std::string>& hashes);

}  // namespace shellkit::web
