/*
 * Turns the job list into JSON text and back, and reads, replaces or renames the file that holds
 * it. Reading goes from the file through parse_job_store, which checks the syntax and repeated
 * keys first and then has read_persisted_job check each element. The field helpers report a bad
 * value by throwing Rejected, which parse_job_store turns into an error result. read_job_store
 * marks such a store unreadable, so that the caller can set it aside before writing a new one.
 */
#include "managers/file_transcription/job_store.h"

#include "base/atomic_file.h"

#include <fstream>
#include <iterator>
#include <limits>
#include <set>

namespace velmar::file_transcription {
namespace {

using json = nlohmann::json;

// The keys checked for repeats. Other keys in a job object are ignored, so they may occur twice.
constexpr std::array<std::string_view, 13> kKeys = {"id",
                                                    "file_path",
                                                    "file_name",
                                                    "status",
                                                    "progress",
                                                    "save_to_history",
                                                    "paste_result",
                                                    "created_at",
                                                    "duration_millis",
                                                    "transcription",
                                                    "post_processed_text",
                                                    "history_entry_id",
                                                    "error"};

bool is_job_key(std::string_view key) {
  for (auto k : kKeys)
    if (k == key) return true;
  return false;
}

// Not derived from std::exception, so it needs its own catch clause; parse_job_store has it.
struct Rejected {
  std::string message;
};

// A key that is present with null passes here and is refused by the type check that follows.
const json& required(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) throw Rejected{std::string("missing field `") + key + "`"};
  return *it;
}

std::string text_field(const json& value, const char* key) {
  if (!value.is_string()) throw Rejected{std::string("invalid type for `") + key + "`, expected a string"};
  return value.get<std::string>();
}

bool flag_field(const json& value, const char* key) {
  if (!value.is_boolean()) throw Rejected{std::string("invalid type for `") + key + "`, expected a boolean"};
  return value.get<bool>();
}

std::int64_t int64_field(const json& value, const char* key) {
  // The parser keeps non-negative integers as unsigned, so 9223372036854775808 arrives here and is
  // refused rather than wrapping to a negative number. Negative ones take the signed branch below,
  // and 1.0 is a float and fails both.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw Rejected{std::string("invalid value for `") + key + "`, expected i64"};
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  throw Rejected{std::string("invalid type for `") + key + "`, expected i64"};
}

// Absent and null both mean no value; any other type than a string still rejects the store.
std::optional<std::string> optional_text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return text_field(*it, key);
}

FileTranscriptionJob read_persisted_job(const json& object) {
  if (!object.is_object()) throw Rejected{"invalid type: expected a job object"};
  FileTranscriptionJob job;
  job.id = text_field(required(object, "id"), "id");
  job.file_path = text_field(required(object, "file_path"), "file_path");
  job.file_name = text_field(required(object, "file_name"), "file_name");
  const json& status = required(object, "status");
  auto parsed = status.is_string() ? parse_status(status.get<std::string>()) : std::nullopt;
  if (!parsed) throw Rejected{"unknown variant for `status`: " + status.dump()};
  job.status = *parsed;
  const json& progress = required(object, "progress");
  // 0 to 255 pass; 256, -1 and 1.5 are refused before the cast could change them.
  if (!progress.is_number_unsigned() || progress.get<std::uint64_t>() > 255)
    throw Rejected{"invalid value for `progress`: " + progress.dump() + ", expected u8"};
  job.progress = static_cast<std::uint8_t>(progress.get<std::uint64_t>());
  job.save_to_history = flag_field(required(object, "save_to_history"), "save_to_history");
  job.paste_result = flag_field(required(object, "paste_result"), "paste_result");
  // created_at and duration_millis may be absent, which leaves the job's default, but null is
  // refused. history_entry_id below accepts null as well.
  if (auto it = object.find("created_at"); it != object.end()) job.created_at = int64_field(*it, "created_at");
  if (auto it = object.find("duration_millis"); it != object.end())
    job.duration_millis = int64_field(*it, "duration_millis");
  job.transcription = optional_text(object, "transcription");
  job.post_processed_text = optional_text(object, "post_processed_text");
  if (auto it = object.find("history_entry_id"); it != object.end() && !it->is_null())
    job.history_entry_id = int64_field(*it, "history_entry_id");
  job.error = optional_text(object, "error");
  return job;
}

}  // namespace

base::Result<std::string> render_job_store(const std::vector<FileTranscriptionJob>& jobs) {
  if (jobs.empty()) return std::string("[]");
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& job : jobs) array.push_back(job_json(job));
  try {
    // dump throws on text that is not UTF-8, which becomes the error result.
    return array.dump(2);
  } catch (const std::exception& e) {
    return base::err(e.what());
  }
}

base::Result<std::vector<FileTranscriptionJob>> parse_job_store(std::string_view text) {
  // The reader skips a byte-order mark by itself; a store never starts with one.
  if (text.starts_with("\xEF\xBB\xBF")) return base::err("expected value at line 1 column 1");
  // Keys given twice in one job object: the parser would keep the last silently.
  std::vector<std::set<std::string>> seen;
  std::string duplicate;
  // Keeps one key set per open object. A size of one means the key belongs to an outermost object,
  // which in a valid store is a job, so repeats in nested objects are not looked at. For
  // [{"id":"a","id":"b"}] the second insert fails and "id" is remembered; only the first repeat
  // found is reported. Returning true keeps the parsed value in the document.
  json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) seen.emplace_back();
    if (event == json::parse_event_t::object_end && !seen.empty()) seen.pop_back();
    if (event == json::parse_event_t::key && !seen.empty() && seen.size() == 1) {
      auto key = parsed.get<std::string>();
      if (is_job_key(key) && !seen.back().insert(key).second && duplicate.empty()) duplicate = key;
    }
    return true;
  };
  json document;
  try {
    document = json::parse(text.begin(), text.end(), watch);
  } catch (const json::exception& e) {
    return base::err(e.what());
  }
  if (!duplicate.empty()) return base::err("duplicate field `" + duplicate + "`");
  if (!document.is_array()) return base::err("invalid type: expected a sequence");
  std::vector<FileTranscriptionJob> jobs;
  try {
    // The first bad element ends the loop, and the jobs read before it are dropped with the
    // vector.
    for (const auto& element : document) jobs.push_back(read_persisted_job(element));
  } catch (const Rejected& r) {
    return base::err(r.message);
  } catch (const json::exception& e) {
    return base::err(e.what());
  }
  return jobs;
}

StoreContents read_job_store(const std::filesystem::path& path) {
  StoreContents contents;
  std::error_code ec;
  // symlink_status does not follow a link, so a dangling link counts as present; opening it then
  // fails and the store is reported unreadable instead of empty.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return contents;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    contents.unreadable = true;
    return contents;
  }
  std::string text{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) {
    contents.unreadable = true;
    return contents;
  }
  auto parsed = parse_job_store(text);
  if (!parsed) {
    contents.unreadable = true;
    contents.problem = parsed.error();
    return contents;
  }
  contents.jobs = std::move(parsed).value();
  return contents;
}

// Mode 0600 gives read and write access to the file's owner alone.
base::Status write_job_store(const std::filesystem::path& path, std::string_view text) {
  return base::write_file_atomically(path, text, 0600);
}

base::Result<std::filesystem::path> set_aside_job_store(const std::filesystem::path& path) {
  auto aside = base::sibling_copy_path(path, "unreadable");
  std::error_code ec;
  // The new name is in the same directory, so the rename moves no data. If it fails, the store
  // stays under its old name.
  std::filesystem::rename(path, aside, ec);
  if (ec) return base::err(ec.message());
  return aside;
}

}  // namespace velmar::file_transcription
