/*
 * Runs one libcurl GET in which the callbacks' own records take precedence over libcurl's result
 * code. One Transfer, living on the stack of the call, is shared by all three callbacks: headers
 * are collected first, the caller is asked about the head before the first piece of the body, and
 * cancellation is polled along the way. What they recorded is then turned into a FetchEnd or an
 * error. Beside that stand a strict parser for content ranges and a collector that joins the
 * failures of several addresses.
 */
#include "managers/model/http_fetch.h"

#include "base/ascii_text.h"
#include "base/http_status.h"
#include "http/curl_handles.h"
#include "http/failure_text.h"
#include "http/transfer_policy.h"
#include "http/url_parts.h"

#include <charconv>
#include <chrono>

namespace velmar::model {
namespace {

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
    // The status comes from libcurl here because the header callback fills in only the named
    // fields.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    return handlers.on_head(head);
  }
};

// Returning anything but the full size would make libcurl abort the transfer, so fields of no
// interest and unparsable lengths are passed over quietly.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new answer (after a redirect or an interim answer): forget the previous one's fields.
    t.head = ResponseHead{};
  } else if (const auto colon = line.find(':'); colon != std::string::npos) {
    const std::string name = base::ascii::lower(base::ascii::trim(std::string_view(line).substr(0, colon)));
    const std::string value(base::ascii::trim(std::string_view(line).substr(colon + 1)));
    if (name == "content-length") t.head.content_length = parse_u64(value);
    if (name == "content-range") t.head.content_range = value;
    if (name == "content-type") t.head.content_type = value;
  }
  return size * count;
}

// Returning 0 for a piece that holds data makes libcurl stop with a write error. Each such exit
// therefore records its reason in the Transfer first, or http_fetch could not tell a skip from a
// real failure.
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

// Covers the time when no data arrives and the body callback is not called. A result other than 0
// aborts the transfer.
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

void CandidateFailures::add(const std::string& address, const base::Error& cause) {
  if (!text_.empty()) text_ += "; ";
  text_ += cause.message + " from " + http::address_for_display(address);
  // One cause of another kind clears this for good: two failed look-ups and one HTTP 404 do not
  // count as offline.
  all_name_lookups_ = all_name_lookups_ && cause.kind == http::FailureKind::name_lookup;
}

base::Error CandidateFailures::error() const {
  // The flag starts out true, so without the check for text a collector with no causes would
  // report the offline kind.
  const bool offline = !text_.empty() && all_name_lookups_;
  return base::err(text_, offline ? DownloadFailure::offline : DownloadFailure::other);
}

std::optional<ContentRange> parse_content_range(const std::string& value) {
  const std::string prefix = "bytes ";
  if (base::ascii::lower(std::string_view(value).substr(0, prefix.size())) != prefix) return std::nullopt;
  const std::string rest(base::ascii::trim(std::string_view(value).substr(prefix.size())));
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
  auto curl = http::make_easy();
  if (!curl) return base::err("Failed to create the HTTP client");
  Transfer transfer{handlers, curl.get()};
  char error_buffer[CURL_ERROR_SIZE] = {};
  // An open range such as "500-" asks for everything from byte 500 on. A server may ignore it and
  // send the whole file with status 200, so the caller has to look at the head before appending.
  const std::string range = range_from ? std::to_string(*range_from) + "-" : "";
  const http::StallBound stall{options.low_speed_bytes_per_second, options.low_speed_seconds};

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  http::apply_policy(c, {.redirects = http::Redirects::follow,
                         .max_redirects = 10,
                         .connect = std::chrono::seconds(options.connect_timeout_seconds),
                         .total = std::nullopt,
                         .stall = stall,
                         .user_agent = options.user_agent});
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  // libcurl leaves the progress callback uncalled unless this is set to 0.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  if (range_from) curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());

  const CURLcode code = curl_easy_perform(c);
  // These three come before the result code, since a stop made by a callback also shows up there
  // as an error.
  if (transfer.cancelled) return FetchEnd::cancelled;
  if (transfer.skipped) return FetchEnd::skipped;
  if (transfer.body_error) return *transfer.body_error;
  // A body that ends short of its announced length is over; the caller's size check names the shortfall.
  if (code == CURLE_PARTIAL_FILE && transfer.head_seen) return FetchEnd::completed;
  if (http::ended_by_stall(code, error_buffer)) return base::err(http::stall_text(stall));
  // libcurl's own words name the host and port it tried, and may hold the address itself.
  if (code != CURLE_OK) return http::client_error(code, http::hide_credentials(error_buffer, url).c_str());
  // Without a body the body callback never ran, so the caller gets to judge the head here; an
  // empty 404 answer can still be skipped.
  if (!transfer.head_seen && transfer.decide() == HeadDecision::skip) return FetchEnd::skipped;
  return FetchEnd::completed;
}

}  // namespace velmar::model
