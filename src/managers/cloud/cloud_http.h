#pragma once
// The one HTTP client of the cloud link (libcurl): POST requests with a bounded total time per request,
// no redirects followed, no verbose output, only http and https, and no headers of the program's own
// beyond the ones a request names. Connections are reused between requests. Safe from any thread.
#include "base/result.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::cloud {

struct FormPart {
  std::string name;
  std::string_view data;  // must outlive the request
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
};

struct PostRequest {
  std::string url;
  // A body with its content type; none means an empty body without a content type.
  std::optional<std::string> content_type;
  std::string body;
  // A multipart/form-data body instead (with the boundary the encoder chooses).
  std::vector<FormPart> form;
  // Sent as "Authorization: Bearer <token>"; never logged.
  std::optional<std::string> bearer_token;
};

struct HttpReply {
  long status = 0;
  std::string body;
};

// The reply's body as JSON: absent when it is no JSON text or nests deeper than the program accepts.
std::optional<nlohmann::json> reply_json(const HttpReply& reply);

class CloudHttpClient {
 public:
  static constexpr std::size_t kMaxReplyBytes = 16 * 1024 * 1024;

  explicit CloudHttpClient(std::chrono::milliseconds total_timeout);
  ~CloudHttpClient();
  CloudHttpClient(const CloudHttpClient&) = delete;
  CloudHttpClient& operator=(const CloudHttpClient&) = delete;

  // The reply whatever its status. Failures: "error sending request for url (<url>)" when no reply came
  // (no connection, refused, unresolved, TLS, time-out), "builder error for url (<url>)" for an address
  // that is not one or a token that cannot be a header value, "error reading a body from connection" for a reply cut off or too large.
  base::Result<HttpReply> post(const PostRequest& request);

 private:
  struct Shared;
  std::chrono::milliseconds total_timeout_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace velmar::cloud
