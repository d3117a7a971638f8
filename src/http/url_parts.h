#pragma once
// An address taken apart by libcurl's own parser, so that what a check sees is what a request would use.
#include <optional>
#include <string>
#include <string_view>

namespace velmar::http {

struct UrlParts {
  std::string scheme;  // as the parser gives it: lower case
  std::string host;
};

// The parts of a full address with its own scheme and a host; none for anything else (nothing is guessed).
std::optional<UrlParts> parse_url(std::string_view text);

// The address as it may be shown or logged: a user name and password written into it are dropped (the
// request itself still sends them). An address without them and without an "@" comes back unchanged, to the
// letter. Any other text, one the parser refuses included, loses everything between its scheme (or its start)
// and its last "@".
std::string address_for_display(std::string_view address);

}  // namespace velmar::http
