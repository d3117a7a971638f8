#include "managers/model/http_fetch.h"

#include "base/http_status.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>

namespace velmar::model {
namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct Transfer {
  const FetchHandlers& handlers;
  CURL* curl = nullptr;
  ResponseHead head;
  bool head_seen = false;
  bool skipped = false;
  bool cancelled = false;
  std::optional<base::Error> body_error;

  // Called once, before the first piece of the final answer's body or after an answer without one.
  HeadDecision decide() {
    head_seen = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    return handlers.on_head(head);
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new answer (after a redirect or an interim answer): forget the previous one's fields.
    t.head = ResponseHead{};
  } else if (const auto colon = line.find(':'); colon != std::string::npos) {
    const auto name = lower(trim(line.substr(0, colon)));
    const auto value = trim(line.substr(colon + 1));
    if (name == "content-length") t.head.content_length = parse_u64(value);
    if (name == "content-range") t.head.content_range = value;
    if (name == "content-type") t.head.content_type = value;
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.handlers.cancelled && t.handlers.cancelled()) {
    t.cancelled = true;
    return 0;
  }
  if (!t.head_seen && t.decide() == HeadDecision::skip) {
    t.skipped = true;
    return 0;
  }
  if (auto written = t.handlers.on_data(data, size * count); !written) {
    t.body_error = written.failure();
    return 0;
  }
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.handlers.cancelled && t.handlers.cancelled()) {
    t.cancelled = true;
    return 1;
  }
  return 0;
}

}  // namespace

std::string status_text(long status) { return base::http_status_text(status); }

std::optional<ContentRange> parse_content_range(const std::string& value) {
  const std::string prefix = "bytes ";
  if (lower(value.substr(0, prefix.size())) != prefix) return std::nullopt;
  const std::string rest = trim(value.substr(prefix.size()));
  const auto dash = rest.find('-'), slash = rest.find('/');
  if (dash == std::string::npos || slash == std::string::npos || dash > slash) return std::nullopt;
  auto first = parse_u64(std::string_view(rest).substr(0, dash));
  auto last = parse_u64(std::string_view(rest).substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  ContentRange range{*first, std::nullopt};
  const auto total_text = std::string_view(rest).substr(slash + 1);
  if (total_text != "*") {
    range.total = parse_u64(total_text);
    if (!range.total) return std::nullopt;
  }
  return range;
}

base::Result<FetchEnd> http_fetch(const std::string& url, std::optional<std::uint64_t> range_from,
                                  const FetchHandlers& handlers, const HttpClientOptions& options) {
  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return base::err("Failed to create the HTTP client");
  Transfer transfer{handlers, curl.get()};
  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string range = range_from ? std::to_string(*range_from) + "-" : "";

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Model hosts speak HTTP(S); a redirect elsewhere (file://, ftp://...) is refused.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_seconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes_per_second);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.low_speed_seconds);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  if (range_from) curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());

  const CURLcode code = curl_easy_perform(c);
  if (transfer.cancelled) return FetchEnd::cancelled;
  if (transfer.skipped) return FetchEnd::skipped;
  if (transfer.body_error) return *transfer.body_error;
  // A body that ends short of its announced length is over; the caller's size check names the shortfall.
  if (code == CURLE_PARTIAL_FILE && transfer.head_seen) return FetchEnd::completed;
  if (code == CURLE_OPERATION_TIMEDOUT && std::string_view(error_buffer).find("too slow") != std::string_view::npos)
    return base::err("The transfer stalled: less than " + std::to_string(options.low_speed_bytes_per_second) +
                     " bytes per second for " + std::to_string(options.low_speed_seconds) + " s");
  if (code != CURLE_OK) {
    std::string text = curl_easy_strerror(code);
    if (error_buffer[0] != '\0') text += std::string(": ") + error_buffer;
    return base::err(text);
  }
  if (!transfer.head_seen && transfer.decide() == HeadDecision::skip) return FetchEnd::skipped;
  return FetchEnd::completed;
}

}  // namespace velmar::model
