#include "http/url_parts.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

namespace velmar::http {
namespace {

constexpr std::string_view kHidden = "[hidden]";

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, TextDeleter> owned(raw);
  return std::string(raw);
}

// The address as the parser reads it; none when it refuses it.
Url parsed(std::string_view address) {
  Url url(curl_url());
  if (!url ||
      curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return nullptr;
  return url;
}

// Whether `text` is a scheme name: a letter, then letters, digits, "+", "-" or ".".
bool is_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// Where credentials may stand in an address as written: from after the scheme's "://" (or the start,
// without one) to its last "@". A raw "/", "?", "#" or "@" in a password makes any earlier end a guess.
struct Span {
  std::size_t start = 0;
  std::size_t at = std::string_view::npos;  // none without an "@" after `start`
};

Span credentials_span(std::string_view address) {
  const auto scheme_end = address.find("://");
  const bool scheme = scheme_end != std::string_view::npos && is_scheme(address.substr(0, scheme_end));
  Span span{scheme ? scheme_end + 3 : 0};
  const auto at = address.rfind('@');
  if (at != std::string_view::npos && at >= span.start) span.at = at;
  return span;
}

std::string hide_span(std::string_view address, const Span& span) {
  if (span.at == std::string_view::npos) return std::string(address);
  return std::string(address.substr(0, span.start)) + std::string(kHidden) + std::string(address.substr(span.at));
}

// A raw "/" in a password ends what the parser reads as the host at that "/": the user name becomes the host
// and the password's digits before it the port ("http://alice:12/34@host"). So a host of one word with a
// port, and an "@" after it, may be a user name; a host a server answers at (a dotted name, an address in
// brackets or digits, "localhost") is taken as written, an "@" in its path included.
bool host_may_be_a_user(CURLU* url, std::string_view address) {
  if (credentials_span(address).at == std::string_view::npos || !url_part(url, CURLUPART_PORT)) return false;
  auto host = url_part(url, CURLUPART_HOST);
  if (!host || host->empty() || host->front() == '[' || host->find('.') != std::string::npos) return false;
  std::transform(host->begin(), host->end(), host->begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return *host != "localhost";
}

bool has_credentials(CURLU* url) {
  return url_part(url, CURLUPART_USER) || url_part(url, CURLUPART_PASSWORD) || url_part(url, CURLUPART_OPTIONS);
}

// Replaces every occurrence of `secret` in `text` that no letter, digit or "." adjoins, so that a short
// secret does not eat into other words.
void hide_word(std::string& text, const std::string& secret) {
  if (secret.empty()) return;
  auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.'; };
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    const bool alone = (at == 0 || !word_char(text[at - 1])) &&
                       (at + secret.size() == text.size() || !word_char(text[at + secret.size()]));
    if (!alone) {
      ++at;
      continue;
    }
    text.replace(at, secret.size(), kHidden);
    at += kHidden.size();
  }
}

// The texts a password of `address` may show as: the password as written and as meant; where the parser
// cannot tell it, everything after the user name up to the last "@", and its pieces the parser took for a
// port or a path.
std::vector<std::string> secrets_of(std::string_view address) {
  std::vector<std::string> secrets;
  auto url = parsed(address);
  if (url && has_credentials(url.get())) {
    for (unsigned flags : {0u, static_cast<unsigned>(CURLU_URLDECODE)})
      if (auto password = url_part(url.get(), CURLUPART_PASSWORD, flags)) secrets.push_back(*password);
    return secrets;
  }
  if (url && !host_may_be_a_user(url.get(), address)) return secrets;
  const auto span = credentials_span(address);
  if (span.at == std::string_view::npos) return secrets;
  const auto written = address.substr(span.start, span.at - span.start);
  const auto colon = written.find(':');
  secrets.emplace_back(written);
  if (colon == std::string_view::npos) return secrets;
  const auto password = written.substr(colon + 1);
  secrets.emplace_back(password);
  for (std::size_t begin = 0; begin <= password.size();) {
    const auto end = std::min(password.find_first_of("/?#@:", begin), password.size());
    if (end > begin) secrets.emplace_back(password.substr(begin, end - begin));
    begin = end + 1;
  }
  return secrets;
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view text) {
  Url url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  return UrlParts{std::move(*scheme), std::move(*host)};
}

std::string address_for_display(std::string_view address) {
  auto url = parsed(address);
  if (!url) return hide_span(address, credentials_span(address));
  if (!has_credentials(url.get())) {
    if (host_may_be_a_user(url.get(), address)) return hide_span(address, credentials_span(address));
    return std::string(address);
  }
  curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_OPTIONS, nullptr, 0);
  auto shown = url_part(url.get(), CURLUPART_URL);
  return shown ? *shown : hide_span(address, credentials_span(address));
}

std::string hide_credentials(std::string_view text, std::string_view address) {
  std::string shown(text);
  if (!address.empty()) {
    const auto display = address_for_display(address);
    for (auto at = shown.find(address); at != std::string::npos; at = shown.find(address, at + display.size()))
      shown.replace(at, address.size(), display);
  }
  auto secrets = secrets_of(address);
  // The longest first, so that a piece never leaves the rest of a longer secret behind.
  std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& secret : secrets) hide_word(shown, secret);
  return shown;
}

}  // namespace velmar::http
