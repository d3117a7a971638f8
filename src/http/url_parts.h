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

// The address as it may be shown or logged: it names only the host a request contacts, and never a password.
// A user name and password the parser finds are dropped (the request itself still sends them). An address
// that parses without them comes back unchanged, to the letter, an "@" in its path or query included. Where
// the parser cannot tell credentials from the rest (it refuses the text, or a raw "/" in a password ends
// what it reads as host and port: "http://alice:12/34@host"), what stands between the scheme (or the start)
// and the last "@" shows as "[hidden]".
std::string address_for_display(std::string_view address);

// `text` (libcurl's error buffer, say) as it may be shown when it may hold `address` or its parts: the
// address as address_for_display shows it, and no password of it, whole or in pieces.
std::string hide_credentials(std::string_view text, std::string_view address);

}  // namespace velmar::http
