/*
 * Turns a libcurl result code and the handle's error buffer into a text to show and a kind to
 * branch on; client_error() joins the two. A caller can ask ended_by_stall() first and show
 * stall_text() in place of libcurl's words.
 */
#include "http/failure_text.h"

#include <string_view>

namespace velmar::http {
namespace {

std::string with_detail(std::string text, const std::string& detail) {
  if (!detail.empty()) text += ": " + detail;
  return text;
}

}  // namespace

std::string builder_error_text(const std::string& url) { return "builder error for url (" + url + ")"; }

std::string sending_error_text(const std::string& url, const std::string& detail) {
  return with_detail("error sending request for url (" + url + ")", detail);
}

std::string body_error_text(const std::string& detail) {
  return with_detail("error reading a body from connection", detail);
}

std::string client_error_text(CURLcode code, const char* error_buffer) {
  // A null buffer counts as no detail, and an empty one adds no colon either.
  return with_detail(curl_easy_strerror(code), error_buffer ? error_buffer : "");
}

FailureKind client_failure_kind(CURLcode code) {
  // A failed proxy lookup counts like a failed host lookup; other codes, time-outs included, are
  // `other`.
  return code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY ? FailureKind::name_lookup
                                                                                   : FailureKind::other;
}

base::Error client_error(CURLcode code, const char* error_buffer) {
  return base::err(client_error_text(code, error_buffer), client_failure_kind(code));
}

// The code alone is not enough, since the connect and total limits end with the same one.
bool ended_by_stall(CURLcode code, const char* error_buffer) {
  // libcurl reports its low-speed bound as a time-out whose details say "too slow".
  return code == CURLE_OPERATION_TIMEDOUT && error_buffer &&
         std::string_view(error_buffer).find("too slow") != std::string_view::npos;
}

std::string stall_text(const StallBound& stall) {
  // With the default bound this reads "less than 1024 bytes per second for 60 s".
  return "The transfer stalled: less than " + std::to_string(stall.bytes_per_second) + " bytes per second for " +
         std::to_string(stall.seconds) + " s";
}

}  // namespace velmar::http
