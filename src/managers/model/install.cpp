// Verification of a finished transfer and installation into the models folder.
#include "managers/model/download_task.h"
#include "managers/model/gigaam_vocab.h"
#include "managers/model/model_log.h"
#include "managers/model/sha256.h"
#include "http/url_parts.h"

#include <fstream>
#include <system_error>

namespace velmar::model {
namespace fs = std::filesystem;
namespace {

nlohmann::ordered_json extraction_failed(const std::string& error, const std::string& id) {
  nlohmann::ordered_json out;
  out["error"] = error;
  out["model_id"] = id;
  return out;
}

// The folders directly inside `dir` (a link to a folder does not count).
std::vector<fs::path> subfolders(const fs::path& dir, std::error_code& ec) {
  std::vector<fs::path> out;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // The entry's own error code keeps one unreadable entry from ending the walk. An error of the
    // walk itself goes to `ec`, and the list is then incomplete, so the caller must check it. The
    // link test is needed because is_directory follows links.
    std::error_code kind_ec;
    if (it->is_directory(kind_ec) && !it->is_symlink(kind_ec)) out.push_back(it->path());
  }
  return out;
}

// Replaces `final_dir` by `from`.
Status move_into_place(const fs::path& from, const fs::path& final_dir) {
  std::error_code ec;
  // A folder cannot be renamed onto one that has content, so the old one goes first. If its
  // removal fails, the rename is not tried and that error is returned.
  if (fs::exists(final_dir, ec)) fs::remove_all(final_dir, ec);
  if (!ec) fs::rename(from, final_dir, ec);
  if (ec) return base::err(ec.message());
  return base::ok_status();
}

}  // namespace

Status ModelManager::verify_sha256(const fs::path& path, const std::optional<std::string>& expected,
                                   const std::string& model_id) {
  // Without an expected digest the file passes unchecked. Otherwise the comparison is of exact
  // text, so the expected digest must use the same letter case as sha256_file_hex. A file that
  // cannot be hashed or does not match is deleted, so it is not taken up again by the next
  // attempt.
  if (!expected) return base::ok_status();
  auto digest = sha256_file_hex(path);
  std::error_code ec;
  if (!digest) {
    fs::remove(path, ec);
    return base::err("Failed to verify download for model " + model_id + ": " + digest.error() + ". Please retry.");
  }
  if (digest.value() == *expected) {
    model_log().info("SHA256 verified for model {}", model_id);
    return base::ok_status();
  }
  model_log().warn("SHA256 mismatch for model {}: expected {}, got {}", model_id, *expected, digest.value());
  fs::remove(path, ec);
  return base::err("Download verification failed for model " + model_id + ": file is corrupt. Please retry.");
}

// is_busy reads this set, so every path that adds a model must also take it out, or deletion would
// be refused from then on.
void ModelManager::set_extracting(const std::string& model_id, bool extracting) {
  std::lock_guard lock(extracting_lock_);
  if (extracting) {
    extracting_models_.insert(model_id);
  } else {
    extracting_models_.erase(model_id);
  }
}

// Nothing is moved or unpacked before the digest has been checked. Every failure returns before
// finish_download, which leaves the guard armed to clear the download's marks.
Status ModelManager::verify_and_install(Download& download) {
  const auto& id = download.info.id;
  emit("model-verification-started", id);
  model_log().info("Verifying SHA256 for model {}...", id);
  // Hashed on this download's own thread, which already waits for nothing else.
  if (auto verified = verify_sha256(download.partial_path, download.info.sha256, id); !verified) return verified;
  emit("model-verification-completed", id);

  // This model is tested by id before the folder case because its transfer is a bare ONNX file,
  // not an archive, and its vocabulary is fetched separately.
  if (id == kGigaamMultilingualId) {
    if (auto installed = install_gigaam_multilingual(download); !installed) return installed;
  } else if (download.info.is_directory) {
    if (auto installed = unpack_model_archive(download); !installed) return installed;
  } else {
    std::error_code ec;
    fs::rename(download.partial_path, download.final_path, ec);
    if (ec) return base::err(ec.message());
  }
  finish_download(download);
  return base::ok_status();
}

// Unpacks into a working folder beside the models and moves the result to its final place only
// when complete, so a failed extraction does not touch an installed model. The steps sit in one
// lambda so that each early return reaches the same cleanup below.
Status ModelManager::unpack_model_archive(Download& download) {
  const auto& id = download.info.id;
  const auto working = path_with_suffix(download.info, ".extracting");
  set_extracting(id, true);
  emit("model-extraction-started", id);
  model_log().info("Extracting archive for directory-based model: {}", id);

  bool archive_failed = false;
  auto install = [&]() -> Status {
    std::error_code ec;
    // Files left by an interrupted run would mix with this archive's and could change the folder
    // count below.
    fs::remove_all(working, ec);
    fs::create_directories(working, ec);
    if (ec) return base::err(ec.message());
    if (auto unpacked = unpack_tar_gz(download.partial_path, working, options_.archive_limits); !unpacked) {
      archive_failed = true;
      return base::err("Failed to extract archive: " + unpacked.error());
    }
    const auto folders = subfolders(working, ec);
    if (ec) return base::err(ec.message());
    // An archive that wraps everything in one folder is installed without that extra level: with
    // only "m/a.onnx" inside, "m" itself becomes the final folder. With no folder or several, the
    // whole working folder does. Loose files beside a single folder do not affect the count and go
    // when the working folder is removed.
    if (folders.size() == 1) {
      if (auto moved = move_into_place(folders.front(), download.final_path); !moved) return moved;
      fs::remove_all(working, ec);
      return base::ok_status();
    }
    return move_into_place(working, download.final_path);
  };

  auto installed = install();
  std::error_code ec;
  if (!installed) {
    // Whatever step failed, nothing half-installed stays behind and the pages stop showing "extracting".
    fs::remove_all(working, ec);
    // A file that does not unpack will not unpack next time either; any other failure keeps it for a retry.
    if (archive_failed) fs::remove(download.partial_path, ec);
    set_extracting(id, false);
    emit("model-extraction-failed", extraction_failed(installed.error(), id));
    return installed;
  }
  model_log().info("Successfully extracted archive for model: {}", id);
  set_extracting(id, false);
  emit("model-extraction-completed", id);
  // get_model_path refuses a model while its ".partial" file exists, so the archive must not stay
  // behind after success.
  fs::remove(download.partial_path, ec);
  return base::ok_status();
}

// Tries the addresses in order until one answers with a 2xx status. Up to that point a failure is
// noted and the next address gets its turn; from then on any error ends the fetch. If the first
// address answers 404 and the second 200, the second one's body is used.
Result<std::string> ModelManager::fetch_vocabulary() {
  const auto url = gigaam_multilingual_vocab_url(options_.origins);
  const auto candidates = candidate_urls(url);
  CandidateFailures failures;
  for (const auto& candidate : candidates) {
    const auto shown = http::address_for_display(candidate);
    std::string body;
    std::optional<std::string> content_type;
    bool accepted = false;
    FetchHandlers handlers;
    handlers.on_head = [&](const ResponseHead& head) {
      if (head.status < 200 || head.status > 299) {
        failures.add(candidate, "HTTP " + status_text(head.status));
        return HeadDecision::skip;
      }
      content_type = head.content_type;
      accepted = true;
      return HeadDecision::read_body;
    };
    handlers.on_data = [&](const char* data, std::size_t size) -> Status {
      // Checked before appending, so the text in memory never exceeds the limit; a body of exactly
      // that size is accepted.
      if (body.size() + size > options_.max_vocabulary_bytes)
        return base::err("The vocabulary at " + shown + " is larger than " +
                         std::to_string(options_.max_vocabulary_bytes) + " bytes");
      body.append(data, size);
      return base::ok_status();
    };
    // stop_all_downloads raises this flag, so a shutdown need not wait for the vocabulary.
    handlers.cancelled = [this] { return stopping_.load(); };
    auto fetched = http_fetch(candidate, std::nullopt, handlers, options_.http);
    if (!fetched) {
      if (accepted) return fetched.failure();
      failures.add(candidate, fetched.failure());
      continue;
    }
    if (fetched.value() == FetchEnd::cancelled) return base::err("Download cancelled");
    // A skipped answer already had its status noted by on_head, so nothing is added here.
    if (fetched.value() != FetchEnd::completed) continue;
    // The digest covers the bytes as received, before any charset conversion, so the expected
    // value must be that of the served file and not of the rewritten vocab.txt.
    if (const auto& expected = options_.gigaam_vocabulary_sha256) {
      auto digest = sha256_hex(body);
      if (!digest) return base::err(digest.error());
      if (digest.value() != *expected) {
        model_log().warn("SHA256 mismatch for the vocabulary from {}: expected {}, got {}", shown, *expected,
                         digest.value());
        return base::err("Vocabulary verification failed for model " + std::string(kGigaamMultilingualId) +
                         ": the file from " + shown + " is corrupt. Please retry.");
      }
    }
    return decode_text_body(body, content_type);
  }
  return failures.empty() ? base::err("Failed to download " + http::address_for_display(url)) : failures.error();
}

// Builds a folder of two files, the transferred model and the vocabulary fetched now, and moves it
// into place only once both are written.
Status ModelManager::install_gigaam_multilingual(Download& download) {
  const auto& id = download.info.id;
  const auto working = path_with_suffix(download.info, ".extracting");
  set_extracting(id, true);
  emit("model-extraction-started", id);

  auto install = [&]() -> Status {
    std::error_code ec;
    fs::remove_all(working, ec);
    fs::create_directories(working, ec);
    // Copied rather than moved, so the transferred file is still there if the vocabulary or a
    // later step fails.
    if (!ec) fs::copy_file(download.partial_path, working / "model.int8.onnx", ec);
    if (ec) return base::err(ec.message());
    auto text = fetch_vocabulary();
    if (!text) return text.failure();
    auto vocabulary = normalize_gigaam_vocab(text.value());
    if (!vocabulary) return base::err(vocabulary.error());
    // Binary mode keeps the line ends as a single "\n" on Windows too.
    std::ofstream out(working / "vocab.txt", std::ios::binary | std::ios::trunc);
    out << vocabulary.value();
    // Closing flushes the buffer, so a full disk shows in the stream's state before the check. It
    // also releases the file before its folder is renamed.
    out.close();
    if (!out) return base::err("Failed to write " + (working / "vocab.txt").string());
    return move_into_place(working, download.final_path);
  };

  auto installed = install();
  set_extracting(id, false);
  std::error_code ec;
  if (!installed) {
    fs::remove_all(working, ec);
    emit("model-extraction-failed", extraction_failed(installed.error(), id));
    return installed;
  }
  fs::remove(download.partial_path, ec);
  emit("model-extraction-completed", id);
  model_log().info("Installed GigaAM ONNX directory for {} at {}", id, download.final_path.string());
  return base::ok_status();
}

void ModelManager::finish_download(Download& download) {
  const auto& id = download.info.id;
  // From here the guard does nothing, and the marks it would clear are set below for success
  // instead. The two locks are taken one after the other, never together. The cancel flag goes
  // last, so is_busy holds until the entry already says downloaded.
  download.guard->disarm();
  {
    std::lock_guard models(models_lock_);
    if (auto it = available_models_.find(id); it != available_models_.end()) {
      it->second.is_downloaded = true;
      it->second.is_downloading = false;
      it->second.partial_size = 0;
    }
  }
  {
    std::lock_guard flags(cancel_lock_);
    cancel_flags_.erase(id);
    flag_removed_.notify_all();
  }
  // Sent with both locks released, so a listener that calls back into the manager does not block
  // on them.
  emit("model-download-complete", id);
  model_log().info("Successfully downloaded model {} to {}", id, download.final_path.string());
}

}  // namespace velmar::model
