#pragma once
// The HTTP exchange under the language-model client (libcurl): one request, its reply read whole. No
// redirect is followed, no proxy is guessed beyond libcurl's environment rules, nothing is logged, and
// every request is bounded by a connect limit and a total limit, so a provider that never answers fails.
#include "base/result.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmar::post_process {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  std::chrono::milliseconds total{std::chrono::seconds(120)};
};

// A chat completion may take a model minutes to write; a model list is a quick read.
inline constexpr HttpLimits kCompletionLimits{std::chrono::seconds(10), std::chrono::seconds(120)};
inline constexpr HttpLimits kModelListLimits{std::chrono::seconds(10), std::chrono::seconds(30)};

struct HttpExchange {
  std::string url;
  HeaderList headers;               // sent in this order
  std::optional<std::string> body;  // a POST with this body; none: a GET
};

struct HttpAnswer {
  long status = 0;
  std::string body;
  // False when the status arrived but the body was cut off or too large; `body` is then incomplete.
  bool body_complete = true;
};

// Replies larger than this are refused rather than held in memory.
inline constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

// The reply whatever its status. Failure texts: "builder error" for an address that is not an absolute
// http or https address; "error sending request for url (<url>)" when no reply came (refused, unresolved,
// TLS, no answer within the limits; a time-out says so after a colon). A reply whose body is cut off or too
// large is an answer with `body_complete` false.
base::Result<HttpAnswer> perform_exchange(const HttpExchange& exchange, const HttpLimits& limits);

}  // namespace velmar::post_process
