#pragma once
// A status code as error texts show it: the number, a blank and its standard reason phrase.
#include <string>

namespace base {

// "429 Too Many Requests"; "<unknown status code>" in place of the phrase for a code without one.
std::string http_status_text(long code);

}  // namespace base
