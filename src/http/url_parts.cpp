#include "http/url_parts.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace velmar::http {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, TextDeleter> owned(raw);
  return std::string(raw);
}

// Whether `text` is a scheme name: a letter, then letters, digits, "+", "-" or ".".
bool is_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// For a text the parser refuses: whatever stands between the scheme's "://" (or the start, without one)
// and the last "@" is taken for credentials. A raw "/", "?", "#" or "@" in a password makes any earlier end
// a guess, and the request may still send them (libcurl's own reading is laxer than its parser's).
std::string cut_credentials(std::string_view address) {
  const auto scheme_end = address.find("://");
  const bool scheme = scheme_end != std::string_view::npos && is_scheme(address.substr(0, scheme_end));
  const auto host_start = scheme ? scheme_end + 3 : 0;
  const auto at = address.rfind('@');
  if (at == std::string_view::npos || at < host_start) return std::string(address);
  return std::string(address.substr(0, host_start)) + std::string(address.substr(at + 1));
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  return UrlParts{std::move(*scheme), std::move(*host)};
}

std::string address_for_display(std::string_view address) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url ||
      curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return cut_credentials(address);
  const bool credentials = url_part(url.get(), CURLUPART_USER) || url_part(url.get(), CURLUPART_PASSWORD) ||
                           url_part(url.get(), CURLUPART_OPTIONS);
  // Parsed without credentials, an "@" may still end a password whose raw "/" the parser took for the end of
  // the host ("http://alice:12/34@host": host "alice", port 12): what stands before it never shows.
  if (!credentials) return cut_credentials(address);
  curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_OPTIONS, nullptr, 0);
  auto shown = url_part(url.get(), CURLUPART_URL);
  return shown ? *shown : cut_credentials(address);
}

}  // namespace velmar::http
