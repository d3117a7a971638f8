#include "managers/cloud/cloud_origin.h"

#include "base/unicode.h"

#include <curl/curl.h>
#include <glib.h>

#include <cstdlib>
#include <memory>

namespace velmar::cloud {
namespace {

bool is_blank(std::string_view text) {
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p))
    if (!base::unicode::is_white_space(g_utf8_get_char(p))) return false;
  return true;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, CurlTextDeleter> owned(raw);
  return std::string(raw);
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8, as the URL parser normalises it.
  return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

}  // namespace

std::string cloud_api_origin_for(std::optional<std::string_view> variable) {
  std::string origin = kBuiltInCloudOrigin;
  if (variable && g_utf8_validate(variable->data(), static_cast<gssize>(variable->size()), nullptr) &&
      !is_blank(*variable))
    origin = std::string(*variable);
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

std::string cloud_api_origin() {
  const char* value = std::getenv(kCloudOriginVariable);
  return cloud_api_origin_for(value ? std::optional<std::string_view>(value) : std::nullopt);
}

bool may_carry_token(std::string_view origin) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return false;
  // Only a full address with its own scheme counts; nothing is guessed.
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(origin).c_str(), 0) != CURLUE_OK) return false;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  if (!scheme || !host) return false;
  if (*scheme == "https") return true;
  return *scheme == "http" && is_loopback_host(*host);
}

}  // namespace velmar::cloud
