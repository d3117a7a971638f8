#pragma once
// The device-code sign-in: start asks the service for a code pair, poll asks once whether the user approved
// it. The page polls; nothing here runs by itself. Neither step logs, and the device code and token reach
// no answer.
#include "managers/cloud/cloud_manager.h"
#include "base/result.h"

namespace velmar::commands {

inline constexpr const char* kCloudStartPath = "/api/desktop/device/start";
inline constexpr const char* kCloudPollPath = "/api/desktop/device/poll";

inline constexpr const char* kCloudDecodeError = "error decoding response body";
inline constexpr const char* kCloudStartFirst = "Сначала начните вход";
inline constexpr const char* kCloudNoToken = "Нет токена";
inline constexpr const char* kCloudCodeExpired = "Код истёк. Начните вход заново.";

base::Result<cloud::CloudStatus> start_cloud_login(cloud::CloudManager& manager);
base::Result<cloud::CloudStatus> poll_cloud_login(cloud::CloudManager& manager);

}  // namespace velmar::commands
