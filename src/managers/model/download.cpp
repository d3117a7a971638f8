// The transfer of a model file into its ".partial" file: resume, fallback addresses, progress, cancel.
#include "managers/model/download_task.h"
#include "managers/model/model_log.h"
#include "http/url_parts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace velmar::model {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
constexpr auto kCancelledDownloadWait = std::chrono::seconds(10);
// Room above a model's known size before a body counts as too long.
constexpr std::uint64_t kDownloadSizeMargin = 1 << 20;

// The model's exact size when the catalogue knows it, else its shown size rounded up to whole MiB.
std::uint64_t expected_download_bytes(const ModelInfo& info) {
  return info.download_bytes > 0 ? info.download_bytes : (info.size_mb + 1) << 20;
}

std::string io_error(const fs::path& path, int error) {
  return std::string(std::strerror(error)) + ": " + path.string();
}

// The open ".partial" file; appends after a resume, starts empty otherwise.
class PartialFile {
 public:
  ~PartialFile() { close(); }
  base::Status open(const fs::path& path, bool append) {
    path_ = path;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd_ < 0) return base::err(io_error(path, errno));
    return base::ok_status();
  }
  bool is_open() const { return fd_ >= 0; }
  base::Status write(const char* data, std::size_t size) {
    while (size > 0) {
      const auto n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::err("Failed to write the download: " + io_error(path_, errno));
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return base::ok_status();
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  fs::path path_;
  int fd_ = -1;
};

nlohmann::ordered_json progress_json(const std::string& id, std::uint64_t downloaded, std::uint64_t total,
                                     bool final_event) {
  double percentage = 0.0;
  if (total > 0) {
    percentage = static_cast<double>(downloaded) / static_cast<double>(total) * 100.0;
  } else if (final_event) {
    percentage = 100.0;
  }
  nlohmann::ordered_json out;
  out["model_id"] = id;
  out["downloaded"] = downloaded;
  out["total"] = total;
  out["percentage"] = percentage;
  return out;
}

}  // namespace

Status ModelManager::download_model_file(const std::string& model_id) {
  auto info = get_model_info(model_id);
  if (!info) return base::err("Model not found: " + model_id);
  if (!info->url) return base::err("No download URL for model");

  auto cancel = std::make_shared<std::atomic<bool>>(stopping_.load());
  {
    // One download per model: two would write the same ".partial", and the ending one's guard would drop
    // the newer one's cancel flag. A cancelled download sees its flag within a second or so and ends.
    std::unique_lock flags(cancel_lock_);
    const auto ended = [&] {
      auto it = cancel_flags_.find(model_id);
      return it == cancel_flags_.end() || !it->second->load();
    };
    flag_removed_.wait_for(flags, kCancelledDownloadWait, ended);
    if (cancel_flags_.count(model_id))
      return base::err("Model " + model_id + " is already downloading; wait for that download to end");
    cancel_flags_[model_id] = cancel;
  }
  DownloadGuard guard(*this, model_id);
  Download download{*info, models_dir_ / info->filename, path_with_suffix(*info, ".partial"), cancel, &guard};

  std::error_code ec;
  if (fs::exists(download.final_path, ec)) {
    fs::remove(download.partial_path, ec);
    update_download_status();
    return base::ok_status();
  }
  {
    std::lock_guard models(models_lock_);
    if (auto it = available_models_.find(model_id); it != available_models_.end()) it->second.is_downloading = true;
  }
  if (auto transferred = transfer(download); !transferred || download.cancelled) return transferred;
  return verify_and_install(download);
}

Status ModelManager::transfer(Download& download) {
  const auto& id = download.info.id;
  const auto& url = *download.info.url;
  const auto expected = expected_download_bytes(download.info);
  const auto limit = expected + kDownloadSizeMargin;
  std::uint64_t offset = 0;
  std::error_code ec;
  if (fs::exists(download.partial_path, ec)) {
    offset = fs::file_size(download.partial_path, ec);
    if (ec) return base::err(ec.message());
  }

  PartialFile file;
  std::uint64_t total = 0, count = 0;
  Clock::time_point last_event;
  if (offset > 0 && offset == download.info.download_bytes) {
    // The whole file arrived before (its installation failed after the transfer): nothing is left to fetch,
    // and the digest check decides whether it is the file.
    model_log().info("Download of model {} already holds all {} bytes", id, offset);
    emit("model-download-progress", progress_json(id, offset, offset, true));
    return base::ok_status();
  }
  if (offset >= expected) {
    // No range starts at or past the end of the file: a resume from there could only be refused, every time.
    model_log().warn("Download file of model {} holds {} bytes, the model has {}; restarting download", id, offset,
                     expected);
    fs::remove(download.partial_path, ec);
    offset = 0;
  }
  if (offset > 0) {
    model_log().info("Resuming download of model {} from byte {}", id, offset);
  } else {
    model_log().info("Starting fresh download of model {} from {}", id, http::address_for_display(url));
  }
  auto cancelled = [&] { return download.cancel->load() || stopping_.load(); };

  for (;;) {
    // A resume tries the same origins as a fresh start: a mirror user's ".partial" came from the mirror.
    const auto candidates = candidate_urls(url);
    CandidateFailures failures;
    bool restart = false, accepted = false, complete_already = false, overrun = false;
    std::optional<base::Error> open_error;
    for (const auto& candidate : candidates) {
      const auto shown = http::address_for_display(candidate);
      FetchHandlers handlers;
      handlers.cancelled = cancelled;
      handlers.on_head = [&](const ResponseHead& head) {
        if (offset > 0 && head.status == 416) {
          // The ".partial" already holds the whole file (an earlier run ended after the transfer).
          const auto slash = head.content_range ? head.content_range->find('/') : std::string::npos;
          const auto whole = slash == std::string::npos ? std::string() : head.content_range->substr(slash + 1);
          if (whole == std::to_string(offset)) {
            complete_already = true;
            return HeadDecision::skip;
          }
          // The file there is shorter than the one begun: only a fresh start can end.
          model_log().warn("Download {} cannot resume model {} from byte {} (HTTP {}), restarting download", shown, id,
                           offset, status_text(head.status));
          restart = true;
          return HeadDecision::skip;
        }
        if (head.status < 200 || head.status > 299) {
          model_log().warn("Download {} returned HTTP {}", shown, status_text(head.status));
          failures.add(candidate, "HTTP " + status_text(head.status));
          return HeadDecision::skip;
        }
        std::optional<ContentRange> range;
        if (offset > 0 && head.status != 200) {
          range = head.content_range ? parse_content_range(*head.content_range) : std::nullopt;
        }
        const std::uint64_t start = head.status == 200 ? 0 : offset;
        std::optional<std::uint64_t> announced;
        if (head.content_length) {
          announced = start + *head.content_length;
        } else if (range && range->total) {
          announced = *range->total;
        }
        if (announced && *announced > limit) {
          const auto cause = "the answer announces " + std::to_string(*announced) + " bytes where model " + id +
                             " has " + std::to_string(expected);
          model_log().warn("Download {} refused: {}", shown, cause);
          failures.add(candidate, cause);
          return HeadDecision::skip;
        }
        model_log().info("Downloading model from {}", shown);
        if (offset > 0) {
          // Only an answer that continues exactly where the file ends may be appended to it.
          if (head.status == 200 || !range || range->first != offset) {
            model_log().warn("Server doesn't support range requests for model {}, restarting download", id);
            restart = true;
            return HeadDecision::skip;
          }
        }
        total = announced.value_or(0);
        count = offset;
        if (auto opened = file.open(download.partial_path, offset > 0); !opened) {
          open_error = opened.failure();
          return HeadDecision::skip;
        }
        accepted = true;
        emit("model-download-progress", progress_json(id, count, total, false));
        last_event = Clock::now();
        return HeadDecision::read_body;
      };
      handlers.on_data = [&](const char* data, std::size_t size) -> base::Status {
        // Without a length (or past a false one) the body could be endless: the file stops at the bound.
        if (count + size > limit) {
          overrun = true;
          return base::err("Download of model " + id + " stopped at " + std::to_string(limit) +
                           " bytes: the server sent more than the model's " + std::to_string(expected) + " bytes");
        }
        if (auto written = file.write(data, size); !written) return written;
        count += size;
        if (Clock::now() - last_event >= kProgressInterval) {
          emit("model-download-progress", progress_json(id, count, total, false));
          last_event = Clock::now();
        }
        return base::ok_status();
      };

      auto fetched = http_fetch(candidate, offset > 0 ? std::optional(offset) : std::nullopt, handlers, options_.http);
      if (fetched && fetched.value() == FetchEnd::cancelled) {
        file.close();
        model_log().info("Download cancelled for: {}", id);
        download.cancelled = true;
        return base::ok_status();
      }
      if (!fetched) {
        file.close();
        if (overrun) fs::remove(download.partial_path, ec);
        if (accepted) return fetched.failure();
        model_log().warn("Download {} failed: {}", shown, fetched.error());
        failures.add(candidate, fetched.failure());
        continue;
      }
      if (open_error) return *open_error;
      if (fetched.value() == FetchEnd::completed) break;
      if (restart || complete_already) break;
    }
    if (complete_already) {
      total = count = offset;
      break;
    }
    if (restart) {
      fs::remove(download.partial_path, ec);
      offset = 0;
      continue;
    }
    if (!accepted)
      return failures.empty() ? base::err("Failed to download " + http::address_for_display(url)) : failures.error();
    break;
  }

  emit("model-download-progress", progress_json(id, count, total, true));
  file.close();
  if (total > 0) {
    const auto length = fs::file_size(download.partial_path, ec);
    if (ec) return base::err(ec.message());
    if (length != total) {
      // A connection cut short keeps what arrived for a resume; a file longer than announced is not the file.
      if (length > total) fs::remove(download.partial_path, ec);
      return base::err("Download incomplete: expected " + std::to_string(total) + " bytes, got " +
                       std::to_string(length) + " bytes");
    }
  }
  return base::ok_status();
}

}  // namespace velmar::model
