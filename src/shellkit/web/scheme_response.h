#pragma once
// What a custom URI scheme answers: the shell turns it into a WebKitURISchemeResponse as it stands.
#include "shellkit/web/file_body.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace shellkit::web {

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the body is this, read from its file as it is sent, and `body` is unused.
  std::shared_ptr<FileBody> file_body;
};

}  // namespace shellkit::web
