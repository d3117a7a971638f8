#pragma once
// What a custom URI scheme answers: the shell turns it into a WebKitURISchemeResponse as it stands.
#include <string>
#include <utility>
#include <vector>

namespace shellkit::web {

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

}  // namespace shellkit::web
