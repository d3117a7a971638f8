/*
 * Turns a request path into a finished response. serve_page calls resolve_asset, which decodes the
 * path and tries a fixed series of table keys; the key that hits then decides the content type
 * and, for an HTML page, which script hashes go into its policy. No state is kept between calls,
 * so the answer depends only on the table, the path and the policy template.
 */
#include "shellkit/web/page_server.h"

#include "base/ascii_text.h"
#include "base/log.h"
#include "base/utf8.h"

#include <algorithm>
#include <array>

namespace shellkit::web {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it is kept as an ordinary character, so malformed input
    // never fails: "%41" gives 4 * 16 + 1 = 65, "A", while "%4" and "%zz" stay as they are.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      raw.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      raw.push_back(text[i]);
    }
  }
  return base::utf8::to_valid(raw);
}

std::string content_type_for(std::string_view path, std::string_view bytes) {
  static constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n";
  if (bytes.substr(0, kPng.size()) == kPng) return "image/png";
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string ext = base::ascii::lower(name.substr(dot + 1));
  if (ext == "html") return "text/html";
  if (ext == "css") return "text/css";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  return "application/octet-stream";
}

std::string content_security_policy(std::string_view csp_template, const std::vector<std::string>& hashes) {
  std::string joined;
  for (const auto& h : hashes) {
    if (!joined.empty()) joined += ' ';
    joined += h;
  }
  // Trailing newlines and spaces are cut because the policy becomes a header value, which must not
  // contain a line break.
  std::string policy(csp_template);
  while (!policy.empty() && (policy.back() == '\n' || policy.back() == ' ')) policy.pop_back();
  static constexpr std::string_view kSlot = "{script-hashes}";
  if (auto at = policy.find(kSlot); at != std::string::npos) policy.replace(at, kSlot.size(), joined);
  return policy;
}

base::Result<ServedAsset> resolve_asset(const AssetTable& table, std::string_view path, std::string_view csp_template) {
  auto log = base::log::get("shellkit::web");
  std::string_view trimmed = path;
  // The slash goes before decoding, so "/" becomes empty and leads to index.html, and "/a/" looks
  // up the same keys as "/a".
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string decoded = percent_decode(trimmed);
  if (decoded.empty())
    decoded = "index.html";
  else if (decoded.front() == '/')
    decoded.erase(0, 1);
  std::replace(decoded.begin(), decoded.end(), '\\', '/');

  // For "/help" the keys are "/help", "/help.html", "/help/index.html" and "/index.html", in that
  // order. An exact entry wins over a derived one, and an unknown path gets the start page; the
  // lookup fails only when "/index.html" is absent too.
  const std::array<std::string, 4> candidates{"/" + decoded, "/" + decoded + ".html", "/" + decoded + "/index.html",
                                              std::string("/index.html")};
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (auto bytes = table.get(candidates[i])) {
      ServedAsset served{candidates[i], std::move(*bytes), {}, std::nullopt};
      // The key that was found counts, not the request: "/help" served from "/help.html" has to be
      // treated as HTML.
      served.content_type = content_type_for(served.key, served.bytes);
      if (ends_with(served.key, ".html") && !csp_template.empty()) {
        served.csp_header = content_security_policy(csp_template, table.script_hashes(served.key));
      }
      return served;
    }
    if (i + 1 < candidates.size()) {
      log->debug("asset {} not found; trying {}", candidates[i], candidates[i + 1]);
    }
  }
  return base::err("asset not found: " + std::string(path));
}

SchemeResponse serve_page(const AssetTable& table, std::string_view path, std::string_view csp_template) {
  auto served = resolve_asset(table, path, csp_template);
  if (!served) return SchemeResponse{404, "text/plain", {}, served.error()};
  SchemeResponse r{200, std::move(served.value().content_type), {}, std::move(served.value().bytes)};
  if (served.value().csp_header) r.headers.emplace_back("Content-Security-Policy", *served.value().csp_header);
  return r;
}

}  // namespace shellkit::web
