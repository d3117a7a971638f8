/*
 * Starts libcurl on first use and makes the handles and header lists its owners hold.
 */
#include "http/curl_handles.h"

#include <mutex>

namespace velmar::http {

void start_curl() {
  static std::once_flag started;
  std::call_once(started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

EasyHandle make_easy() {
  start_curl();
  return EasyHandle(curl_easy_init());
}

void HeaderList::add(const std::string& line) {
  // A failed append returns null and leaves the old list intact, so ownership is given up only
  // after success; reset() would otherwise free nodes the grown list still uses.
  if (auto* grown = curl_slist_append(list_.get(), line.c_str())) {
    (void)list_.release();
    list_.reset(grown);
  }
}

}  // namespace velmar::http
