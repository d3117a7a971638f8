/*
 * Sends one POST request at a time on the calling thread and turns the outcome into a reply or a
 * fixed error text. The client holds a libcurl share handle, set up once, from which the
 * short-lived easy handle of a request takes kept connections and resolved names. A request
 * carries either form parts, read straight from the caller's memory, or a plain body; the reply
 * gathers in a bounded sink. The caller's request must stay unchanged until the call returns.
 */
#include "managers/cloud/cloud_http.h"

#include "base/json_nesting.h"
#include "http/bounded_body.h"
#include "http/curl_handles.h"
#include "http/failure_text.h"
#include "http/transfer_policy.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

namespace velmar::cloud {
namespace {

struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// Streams a part from the caller's memory, so a recording is not copied again.
struct PartReader {
  std::string_view data;
  size_t pos = 0;
};

// Copies what fits and moves the position on. With 10 bytes of data, position 8 and room for 4, it
// hands over 2; the next call returns 0, which libcurl takes as the end of the part.
size_t read_part(char* buffer, size_t size, size_t count, void* user) {
  auto* reader = static_cast<PartReader*>(user);
  const size_t n = std::min(size * count, reader->data.size() - reader->pos);
  std::memcpy(buffer, reader->data.data() + reader->pos, n);
  reader->pos += n;
  return n;
}

// Lets libcurl rewind a part when it has to send the body again, for example after a reused
// connection turned out dead. An offset equal to the size is accepted and means that nothing is
// left to read.
int seek_part(void* user, curl_off_t offset, int origin) {
  auto* reader = static_cast<PartReader*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > reader->data.size())
    return CURL_SEEKFUNC_CANTSEEK;
  reader->pos = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

std::string failure_text(CURLcode code, const http::BoundedBody& sink, const std::string& url) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return http::builder_error_text(url);
    // A write error means the sink did not take the data; its own flag tells an oversized reply
    // from other causes.
    case CURLE_WRITE_ERROR:
      return http::body_error_text(sink.too_large() ? "the reply is too large" : "");
    case CURLE_PARTIAL_FILE:
    case CURLE_BAD_CONTENT_ENCODING:
      return http::body_error_text();
    default:
      return http::sending_error_text(url);
  }
}

}  // namespace

std::optional<nlohmann::json> reply_json(const HttpReply& reply) {
  // With exceptions turned off here, text that is no JSON gives a discarded value, which the next
  // line tests first.
  auto value = nlohmann::json::parse(reply.body, nullptr, false);
  if (value.is_discarded() || !base::json_nesting_within(value)) return std::nullopt;
  return value;
}

// Connections and resolved names kept between requests; libcurl asks for these locks from any thread.
struct CloudHttpClient::Shared {
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data. libcurl locks and unlocks in separate callbacks, so no
  // scoped guard can hold them.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Shared*>(user)->locks[data].unlock(); }
};

CloudHttpClient::CloudHttpClient(std::chrono::milliseconds total_timeout)
    : total_timeout_(total_timeout), shared_(std::make_unique<Shared>()) {
  http::start_curl();
  // This may give null; requests then run without sharing, which is why the pointer is tested
  // wherever it is used.
  shared_->share = curl_share_init();
  if (shared_->share) {
    curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
}

CloudHttpClient::~CloudHttpClient() {
  // Runs while the mutexes still exist, as the cleanup itself calls the lock callbacks. No request
  // may still be running, because libcurl does not free a share that is in use.
  if (shared_->share) curl_share_cleanup(shared_->share);
}

base::Result<HttpReply> CloudHttpClient::post(const PostRequest& request) {
  // A header value may not carry control characters: they would end the header line and start another.
  if (request.bearer_token && std::any_of(request.bearer_token->begin(), request.bearer_token->end(), [](char c) {
        // Where char is signed, a byte such as 0xC3 would be -61 and count as below 0x20; the cast
        // keeps it at 195, so it passes.
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7F;
      }))
    return base::err(http::builder_error_text(request.url));
  auto easy = http::make_easy();
  if (!easy) return base::err(http::sending_error_text(request.url));
  CURL* h = easy.get();
  http::BoundedBody sink(kMaxReplyBytes);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  http::apply_policy(h, {.redirects = http::Redirects::refuse, .connect = total_timeout_, .total = total_timeout_});
  sink.attach(h);
  if (shared_->share) curl_easy_setopt(h, CURLOPT_SHARE, shared_->share);

  // libcurl would add its own form content type and an "Expect: 100-continue" pause; neither is wanted.
  http::HeaderList headers;
  headers.add("Expect:");
  if (request.bearer_token) headers.add("Authorization: Bearer " + *request.bearer_token);

  std::unique_ptr<curl_mime, MimeDeleter> mime;
  // libcurl keeps the address of a reader until the transfer ends. Held by pointer, the readers
  // stay in place when the vector grows.
  std::vector<std::unique_ptr<PartReader>> readers;
  if (!request.form.empty()) {
    mime.reset(curl_mime_init(h));
    for (const auto& field : request.form) {
      curl_mimepart* part = curl_mime_addpart(mime.get());
      curl_mime_name(part, field.name.c_str());
      readers.push_back(std::make_unique<PartReader>(PartReader{field.data}));
      curl_mime_data_cb(part, static_cast<curl_off_t>(field.data.size()), &read_part, &seek_part, nullptr,
                        readers.back().get());
      if (field.file_name) curl_mime_filename(part, field.file_name->c_str());
      if (field.content_type) curl_mime_type(part, field.content_type->c_str());
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
  } else {
    // A name with nothing after the colon makes libcurl leave that header out. The form branch
    // adds none, since libcurl writes the multipart type with its boundary.
    headers.add(request.content_type ? "Content-Type: " + *request.content_type : std::string("Content-Type:"));
    // The explicit size lets a body containing zero bytes go out whole. libcurl does not copy the
    // body set below.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) return base::err(failure_text(code, sink, request.url));
  HttpReply reply;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(sink.text());
  return reply;
}

}  // namespace velmar::cloud
