#pragma once
// A reply body held in memory up to a size: a larger one stops the transfer (libcurl then reports a write
// error) and is marked too large rather than held.
#include <curl/curl.h>

#include <cstddef>
#include <string>

namespace velmar::http {

class BoundedBody {
 public:
  explicit BoundedBody(std::size_t max_bytes) : max_bytes_(max_bytes) {}
  BoundedBody(const BoundedBody&) = delete;
  BoundedBody& operator=(const BoundedBody&) = delete;

  // Makes `easy` write its reply body here; this object must outlive the transfer.
  void attach(CURL* easy);

  std::string& text() { return text_; }
  bool too_large() const { return too_large_; }

 private:
  static std::size_t write(char* data, std::size_t size, std::size_t count, void* user);
  std::size_t max_bytes_;
  std::string text_;
  bool too_large_ = false;
};

}  // namespace velmar::http
