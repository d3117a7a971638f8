#pragma once
// Sending one history entry (its recording and its recognised text) to the cloud service under the
// signed-in account, in one multipart upload. Nothing is logged and nothing is changed, whatever happens.
#include "managers/cloud/cloud_manager.h"
#include "managers/history/history_manager.h"
#include "base/result.h"

#include <cstdint>
#include <string>

namespace velmar::commands {

inline constexpr const char* kCloudRecordingsPath = "/api/desktop/recordings";

inline constexpr const char* kCloudNotSignedIn = "Сначала подключите Velmar Cloud в настройках";
inline constexpr const char* kCloudEntryNotFound = "Запись не найдена";
inline constexpr const char* kCloudNoText = "Нет текста для отправки";
inline constexpr const char* kCloudNoRecording = "Аудиофайл не сохранён локально — отправка недоступна";
inline constexpr const char* kCloudNoRecordingId = "Облако не вернуло recordingId";
// The token goes only back to the origin that issued it, and only over https or to a loopback host.
inline constexpr const char* kCloudSignInAgain =
    "Войдите в Velmar Cloud заново в настройках: адрес сервиса изменился или не защищён";

// The service's identifier of the stored recording.
base::Result<std::string> send_history_to_cloud(cloud::CloudManager& manager, const history::HistoryManager& history,
                                                std::int64_t id);

}  // namespace velmar::commands
