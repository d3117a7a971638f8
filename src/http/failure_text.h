#pragma once
// The forms of the HTTP clients' failure texts, which the pages show as they stand.
#include "base/result.h"
#include "http/transfer_policy.h"

#include <curl/curl.h>

#include <cstdint>
#include <string>

namespace velmar::http {

// "builder error for url (<url>)": the request could not be made (an address that is not one, a header
// value that cannot be sent).
std::string builder_error_text(const std::string& url);
// "error sending request for url (<url>)" when no reply came, with ": <detail>" when one is given.
std::string sending_error_text(const std::string& url, const std::string& detail = {});
// "error reading a body from connection", with ": <detail>" when one is given.
std::string body_error_text(const std::string& detail = {});

// libcurl's own words: "Couldn't connect to server", with ": <details>" from the handle's error buffer.
std::string client_error_text(CURLcode code, const char* error_buffer);

// What a caller may tell apart about a failed transfer; carried as base::Error::kind.
enum class FailureKind : std::uint16_t {
  other = 0,
  name_lookup = 1,  // the host (or the proxy) name could not be looked up
};
FailureKind client_failure_kind(CURLcode code);
// libcurl's failure as an error value: its text and its kind.
base::Error client_error(CURLcode code, const char* error_buffer);

// Whether a failed transfer ended on its stall bound, and the text that says so:
// "The transfer stalled: less than N bytes per second for S s".
bool ended_by_stall(CURLcode code, const char* error_buffer);
std::string stall_text(const StallBound& stall);

}  // namespace velmar::http
