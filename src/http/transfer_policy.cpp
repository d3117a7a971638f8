/*
 * Writes a TransferPolicy onto a libcurl handle before its transfer; an optional limit that is not
 * set leaves the handle's own value in place.
 */
#include "http/transfer_policy.h"

namespace velmar::http {

void apply_policy(CURL* easy, const TransferPolicy& policy) {
  // A redirect elsewhere (file://, ftp://...) is refused as well as a first address of another kind.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  const bool follow = policy.redirects == Redirects::follow;
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  if (follow) curl_easy_setopt(easy, CURLOPT_MAXREDIRS, policy.max_redirects);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
  // Otherwise libcurl may use signals to time out name lookups, which does not work with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // The default of 10 s is passed as 10000; zero would select libcurl's built-in connect limit,
  // not an immediate failure.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(policy.connect.count()));
  if (policy.total) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(policy.total->count()));
  if (policy.stall) {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, policy.stall->bytes_per_second);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, policy.stall->seconds);
  }
  // libcurl copies the string, so the policy need not outlive this call.
  if (policy.user_agent) curl_easy_setopt(easy, CURLOPT_USERAGENT, policy.user_agent->c_str());
}

}  // namespace velmar::http
