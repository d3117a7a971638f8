#pragma once
// How deeply a JSON value nests arrays and objects. Copying, comparing and writing a value recurse once per
// level, so a value that comes from outside (a file, a page's call) is checked against a bound before it is
// used; parsing and destroying do not recurse, so checking after the parse is safe.
#include <nlohmann/json.hpp>

#include <cstddef>

namespace base {

// Far deeper than any record the program stores or receives, far shallower than any stack allows.
inline constexpr std::size_t kMaxJsonNesting = 128;

// Whether `value` nests arrays and objects at most `limit` levels deep: a scalar is 0 levels, `[]` and `{}`
// are 1, `[[1]]` is 2. Walks the value without recursion.
bool json_nesting_within(const nlohmann::json& value, std::size_t limit = kMaxJsonNesting);

}  // namespace base
