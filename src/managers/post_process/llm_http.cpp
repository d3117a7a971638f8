/*
 * Performs one blocking HTTP request with libcurl and returns the status with the body.
 * perform_exchange refuses an unfit address first, then sets up a fresh handle completely before
 * curl_easy_perform; the sink, the header list and the request body must stay alive until that
 * call returns. A failure without a usable status becomes an error, while a status followed by a
 * failed body becomes an answer marked incomplete.
 */
#include "managers/post_process/llm_http.h"

#include "http/bounded_body.h"
#include "http/curl_handles.h"
#include "http/failure_text.h"
#include "http/transfer_policy.h"
#include "http/url_parts.h"

namespace velmar::post_process {
namespace {

// Only an absolute http(s) address with a host is sent anywhere; a relative one ("/models" from an empty
// base address) fails before any traffic.
bool is_absolute_http_url(const std::string& text) {
  auto url = http::parse_url(text);
  return url && (url->scheme == "http" || url->scheme == "https");
}

std::string failure_text(CURLcode code, const std::string& url) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return http::builder_error_text(url);
    case CURLE_OPERATION_TIMEDOUT:
      return http::sending_error_text(url, "operation timed out");
    default:
      return http::sending_error_text(url);
  }
}

}  // namespace

base::Result<HttpAnswer> perform_exchange(const HttpExchange& exchange, const HttpLimits& limits) {
  if (!is_absolute_http_url(exchange.url)) return base::err("builder error");
  auto easy = http::make_easy();
  if (!easy) return base::err("builder error");
  CURL* h = easy.get();
  http::BoundedBody sink(kMaxAnswerBytes);
  curl_easy_setopt(h, CURLOPT_URL, exchange.url.c_str());
  http::apply_policy(h, {.redirects = http::Redirects::refuse, .connect = limits.connect, .total = limits.total});
  sink.attach(h);

  // "Expect:" keeps libcurl from pausing a larger body for a "100 Continue" that many servers never send.
  http::HeaderList headers;
  headers.add("Expect:");
  for (const auto& [name, value] : exchange.headers) headers.add(name + ": " + value);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (exchange.body) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // Without an explicit size libcurl would measure the body with strlen and stop at a zero byte.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.body->size()));
    // libcurl keeps this pointer and makes no copy, so the body must not change or go away before
    // the transfer ends.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, exchange.body->data());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode code = curl_easy_perform(h);
  HttpAnswer answer;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  // These codes can arise after the status line has come. Status 200 with CURLE_PARTIAL_FILE gives
  // an incomplete answer; CURLE_RECV_ERROR with status 0 is an error. A time-out is not among
  // them, so it is an error even when it strikes in the middle of a body.
  const bool body_failed = code == CURLE_WRITE_ERROR || code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR ||
                           code == CURLE_BAD_CONTENT_ENCODING;
  if (code != CURLE_OK && !(body_failed && answer.status > 0)) return base::err(failure_text(code, exchange.url));
  answer.body = std::move(sink.text());
  answer.body_complete = code == CURLE_OK;
  return answer;
}

}  // namespace velmar::post_process
