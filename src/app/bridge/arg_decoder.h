#pragma once
// Checks a command's arguments against their declared types, with the texts the pages show on a mismatch.
#include "app/bridge/type_description.h"
#include "base/result.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>

namespace velmar::bridge {

// Enumerations whose owner accepts more than the variant texts (aliases, numbers) decode through the
// owner's function, which answers the canonical JSON value or the reason for refusing.
using EnumDecoder = std::function<base::Result<nlohmann::json>(const nlohmann::json&)>;
using EnumDecoders = std::map<std::string, EnumDecoder>;

// Decodes `value` as `type`: the value to hand the body (enumerations canonicalised), or the JSON reader's
// description of the mismatch. A value nested deeper than base::kMaxJsonNesting is refused unread.
base::Result<nlohmann::json> decode_value(const nlohmann::json& value, const TypeDescription& type,
                                          const TypeCollection& collection, const EnumDecoders& enums);

}  // namespace velmar::bridge
