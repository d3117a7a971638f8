#pragma once
// One HTTP GET streamed to the caller, for model files: the caller sees the answer's head first and decides
// whether to read the body, then gets the body piece by piece. A connect timeout and a low-speed limit end a
// dead or stalled connection; there is no limit on the total time, since a large model takes what it takes.
// The cancel check is polled for every piece and, while nothing arrives, about once a second.
#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velmar::model {

struct HttpClientOptions {
  std::string user_agent = "velmar/0.1.0";
  long connect_timeout_seconds = 30;
  // A transfer slower than this many bytes per second for `low_speed_seconds` counts as stalled and fails
  // (a trickle would otherwise hold a download open for hours).
  long low_speed_bytes_per_second = 1024;
  long low_speed_seconds = 60;
};

struct ResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> content_range;
  std::optional<std::string> content_type;
};

enum class HeadDecision { read_body, skip };

struct FetchHandlers {
  std::function<HeadDecision(const ResponseHead&)> on_head;
  // An error stops the transfer and becomes the fetch's error.
  std::function<base::Status(const char* data, std::size_t size)> on_data;
  std::function<bool()> cancelled;
};

enum class FetchEnd { completed, skipped, cancelled };

// The failure texts are the client's ("Couldn't connect to server: ..."), the body handler's, or for a stall
// "The transfer stalled: less than N bytes per second for S s".
base::Result<FetchEnd> http_fetch(const std::string& url, std::optional<std::uint64_t> range_from,
                                  const FetchHandlers& handlers, const HttpClientOptions& options);

// "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
std::string status_text(long status);

// The kind (base::Error::kind) of a download's failure.
enum class DownloadFailure : std::uint16_t {
  other = 0,
  offline = 1,  // no address's host name could be looked up: most likely the computer has no network
};

// The causes of every address tried for one file, for an error that names them all in one line:
// "HTTP 404 Not Found from https://a/x; Couldn't resolve host name from https://b/x". The addresses are
// named without any user name or password written into them.
class CandidateFailures {
 public:
  void add(const std::string& address, const base::Error& cause);
  void add(const std::string& address, const std::string& cause) { add(address, base::err(cause)); }
  bool empty() const { return text_.empty(); }
  // The one-line error, of the offline kind when every cause was a failed name look-up.
  base::Error error() const;

 private:
  std::string text_;
  bool all_name_lookups_ = true;
};

// The first byte position of a "bytes first-last/total" value, and its total when known.
struct ContentRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> total;
};
std::optional<ContentRange> parse_content_range(const std::string& value);

}  // namespace velmar::model
