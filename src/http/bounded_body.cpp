/*
 * Gathers a reply through libcurl's write callback and ends the transfer at the chunk that would
 * pass the bound.
 */
#include "http/bounded_body.h"

namespace velmar::http {

void BoundedBody::attach(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &BoundedBody::write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
}

std::size_t BoundedBody::write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<BoundedBody*>(user);
  const std::size_t bytes = size * count;
  if (body->text_.size() + bytes > body->max_bytes_) {
    body->too_large_ = true;
    // Taking fewer bytes than given makes libcurl abort; earlier chunks stay in `text_`.
    return 0;
  }
  body->text_.append(data, bytes);
  return bytes;
}

}  // namespace velmar::http
