#pragma once
// Where the cloud service is: the built-in origin, or VELMAR_CLOUD_API_ORIGIN, read afresh for every request.
#include <optional>
#include <string>
#include <string_view>

namespace velmar::cloud {

inline constexpr const char* kBuiltInCloudOrigin = "https://cloud.velmar.app";
inline constexpr const char* kCloudOriginVariable = "VELMAR_CLOUD_API_ORIGIN";

// The origin for a value of the variable (absent when unset): a value that is valid UTF-8 and not blank is
// taken as it stands, else the built-in origin; then every trailing "/" is cut.
std::string cloud_api_origin_for(std::optional<std::string_view> variable);

// The origin the next request goes to, from the process environment.
std::string cloud_api_origin();

// Whether a token may travel to `origin`: over https, or over plain http to a loopback host only.
bool may_carry_token(std::string_view origin);

}  // namespace velmar::cloud
