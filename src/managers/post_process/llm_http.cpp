#include "managers/post_process/llm_http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace velmar::post_process {
namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct HeadersDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Only an absolute http(s) address with a host is sent anywhere; a relative one ("/models" from an empty
// base address) fails before any traffic.
bool is_absolute_http_url(const std::string& text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  const std::string s = scheme;
  curl_free(scheme);
  char* host = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return false;
  curl_free(host);
  return s == "http" || s == "https";
}

struct Sink {
  std::string body;
  bool too_large = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * count;
  if (sink->body.size() + bytes > kMaxAnswerBytes) {
    sink->too_large = true;
    return 0;
  }
  sink->body.append(data, bytes);
  return bytes;
}

std::string failure_text(CURLcode code, const std::string& url) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "builder error for url (" + url + ")";
    case CURLE_OPERATION_TIMEDOUT:
      return "error sending request for url (" + url + "): operation timed out";
    default:
      return "error sending request for url (" + url + ")";
  }
}

}  // namespace

base::Result<HttpAnswer> perform_exchange(const HttpExchange& exchange, const HttpLimits& limits) {
  if (!is_absolute_http_url(exchange.url)) return base::err("builder error");
  global_init();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return base::err("builder error");
  CURL* h = easy.get();
  Sink sink;
  curl_easy_setopt(h, CURLOPT_URL, exchange.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

  // "Expect:" keeps libcurl from pausing a larger body for a "100 Continue" that many servers never send.
  std::unique_ptr<curl_slist, HeadersDeleter> headers(curl_slist_append(nullptr, "Expect:"));
  for (const auto& [name, value] : exchange.headers) {
    const std::string line = name + ": " + value;
    if (auto* grown = curl_slist_append(headers.get(), line.c_str())) {
      (void)headers.release();
      headers.reset(grown);
    }
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (exchange.body) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, exchange.body->data());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode code = curl_easy_perform(h);
  HttpAnswer answer;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  const bool body_failed = code == CURLE_WRITE_ERROR || code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR ||
                           code == CURLE_BAD_CONTENT_ENCODING;
  if (code != CURLE_OK && !(body_failed && answer.status > 0)) return base::err(failure_text(code, exchange.url));
  answer.body = std::move(sink.body);
  answer.body_complete = code == CURLE_OK;
  return answer;
}

}  // namespace velmar::post_process
