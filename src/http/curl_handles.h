#pragma once
// Owners of libcurl's handles. libcurl is started once per process, before the first handle.
#include <curl/curl.h>

#include <memory>
#include <string>

namespace velmar::http {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// libcurl's start-up, once per process; make_easy() calls it, anything else made first (a share) must.
void start_curl();

// A fresh transfer handle; null when libcurl cannot make one.
EasyHandle make_easy();

// Request header lines, sent in the order added. A line libcurl cannot take (out of memory) is left out.
class HeaderList {
 public:
  void add(const std::string& line);
  curl_slist* get() const { return list_.get(); }

 private:
  struct Deleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };
  std::unique_ptr<curl_slist, Deleter> list_;
};

}  // namespace velmar::http
