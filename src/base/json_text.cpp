/*
 * Quotes through nlohmann's dump, whose default handler would throw on invalid UTF-8.
 */
#include "base/json_text.h"

namespace base {

std::string json_quoted(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace base
