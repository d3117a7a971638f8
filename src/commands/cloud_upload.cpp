/*
 * Uploads one history entry, its audio and its text, to the cloud service and returns the
 * identifier the service gives it. The local checks run first: sign-in, entry, text, file and then
 * the origin, so nothing is sent unless all of them pass. The recording is held whole in memory
 * while the form is built. Failures come back as error text, from the system, the service or the
 * fixed messages.
 */
#include "commands/cloud_upload.h"

#include "commands/cloud_login.h"
#include "managers/history/recording_files.h"
#include "managers/history/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace velmar::commands {
namespace {

// The whole file, or the system's description of why it cannot be read.
base::Result<std::string> read_whole_file(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor from leaking into a program started while the file is being
  // read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::err(std::system_category().message(errno));
  std::string data;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before it delivered data, so it is tried again.
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      const int error = errno;
      ::close(fd);
      return base::err(std::system_category().message(error));
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

base::Result<std::string> send_history_to_cloud(cloud::CloudManager& manager, const history::HistoryManager& history,
                                                std::int64_t id) {
  auto token = manager.token();
  if (!token) return base::err(kCloudNotSignedIn);

  auto found = history.get_entry_by_id(id);
  if (!found) return base::err(found.error());
  if (!found.value()) return base::err(kCloudEntryNotFound);
  const history::HistoryEntry& entry = *found.value();
  // Refused before the disk is touched: text of blanks alone has no words to send.
  if (history::count_words(entry.transcription_text) == 0) return base::err(kCloudNoText);

  // Only a plain name inside the recordings folder is a recording; anything else counts as not there.
  if (!history::is_plain_file_name(entry.file_name)) return base::err(kCloudNoRecording);
  const auto path = history.recordings_dir() / entry.file_name;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::status(path, ec)) || ec) return base::err(kCloudNoRecording);
  auto recording = read_whole_file(path);
  if (!recording) return base::err(recording.error());

  // Read once, so the origin compared with the token's is the very one the request goes to. A
  // token issued by another origin is not sent.
  const std::string origin = manager.origin();
  if (origin != token->origin || !cloud::may_carry_token(origin)) return base::err(kCloudSignInAgain);

  // The file is still read under its stored name; only the name in the form is replaced when it is
  // not valid UTF-8.
  const std::string file_name = history::is_valid_utf8(entry.file_name) ? entry.file_name : "recording.wav";
  const std::string mime_type = "audio/wav";
  cloud::PostRequest request;
  request.url = origin + kCloudRecordingsPath;
  request.bearer_token = token->token;
  request.form = {
      {"file", recording.value(), file_name, mime_type},
      {"fileName", file_name, std::nullopt, std::nullopt},
      {"mimeType", mime_type, std::nullopt, std::nullopt},
      {"title", entry.title, std::nullopt, std::nullopt},
      {"transcriptText", entry.transcription_text, std::nullopt, std::nullopt},
  };
  auto reply = manager.client().post(request);
  if (!reply) return base::err(reply.error());
  // Outside 200 to 299 the reply's body becomes the error message, with invalid bytes replaced
  // because it may hold anything.
  if (reply.value().status < 200 || reply.value().status > 299)
    return base::err(history::to_valid_utf8(reply.value().body));
  auto body = cloud::reply_json(reply.value());
  if (!body) return base::err(kCloudDecodeError);
  if (body->is_object()) {
    if (auto it = body->find("recordingId"); it != body->end() && it->is_string()) return it->get<std::string>();
  }
  return base::err(kCloudNoRecordingId);
}

}  // namespace velmar::commands
