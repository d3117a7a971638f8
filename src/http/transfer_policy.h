#pragma once
// How far a transfer may go: only http and https (also after a redirect), redirects refused or followed up
// to a bound, a connect limit, an optional total limit and an optional stall bound. No signals are used
// (transfers run on worker threads) and nothing is printed.
#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>

namespace velmar::http {

enum class Redirects { refuse, follow };

// A transfer slower than `bytes_per_second` for `seconds` counts as stalled and fails.
struct StallBound {
  long bytes_per_second = 1024;
  long seconds = 60;
};

struct TransferPolicy {
  Redirects redirects = Redirects::refuse;
  long max_redirects = 10;
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  std::optional<std::chrono::milliseconds> total;  // none: the whole transfer takes what it takes
  std::optional<StallBound> stall;
  std::optional<std::string> user_agent;
};

void apply_policy(CURL* easy, const TransferPolicy& policy);

}  // namespace velmar::http
