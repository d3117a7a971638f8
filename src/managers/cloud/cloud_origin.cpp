/*
 * Chooses the address for cloud requests from an environment value or the built-in default, and
 * separately decides whether an address may be sent a token. Choosing does not look at the scheme;
 * may_carry_token does.
 */
#include "managers/cloud/cloud_origin.h"

#include "base/unicode.h"
#include "http/url_parts.h"

#include <glib.h>

#include <cstdlib>

namespace velmar::cloud {
namespace {

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8, as the URL parser normalises it.
  return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

}  // namespace

std::string cloud_api_origin_for(std::optional<std::string_view> variable) {
  std::string origin = kBuiltInCloudOrigin;
  // The length is passed because a string_view need not end in a zero byte.
  if (variable && g_utf8_validate(variable->data(), static_cast<gssize>(variable->size()), nullptr) &&
      !base::unicode::is_blank(*variable))
    origin = std::string(*variable);
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

std::string cloud_api_origin() {
  const char* value = std::getenv(kCloudOriginVariable);
  return cloud_api_origin_for(value ? std::optional<std::string_view>(value) : std::nullopt);
}

bool may_carry_token(std::string_view origin) {
  // Only a full address with its own scheme counts; nothing is guessed.
  auto url = http::parse_url(origin);
  if (!url) return false;
  if (url->scheme == "https") return true;
  return url->scheme == "http" && is_loopback_host(url->host);
}

}  // namespace velmar::cloud
