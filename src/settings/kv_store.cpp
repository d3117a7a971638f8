/*
 * Keeps a JSON object in memory behind lock_ and lets a background thread write it out after
 * changes have settled. A set marks the object dirty and moves a deadline; the thread sleeps until
 * that deadline has passed, then calls the same save that flush uses. A save takes write_lock_
 * first and lock_ inside it, and holds lock_ just long enough to turn the object into text, so
 * gets and sets don't wait for the disk.
 */
#include "settings/kv_store.h"

#include "base/atomic_file.h"
#include "base/json_nesting.h"
#include "base/log.h"
#include "base/thread_name.h"

#include <fstream>
#include <sstream>

namespace velmar::settings {
namespace {

auto logger() { return base::log::get("velmar_lib::settings"); }

nlohmann::json load(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return nlohmann::json::object();
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    logger()->warn("Cannot read the store file {}; starting with an empty store", file.string());
    return nlohmann::json::object();
  }
  std::stringstream text;
  text << in.rdbuf();
  // The parse itself does not recurse; every later copy and write of the value does, so a value nested
  // past the bound is refused before anything else touches it.
  auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
  std::string problem;
  // Parsing without exceptions gives a discarded value for broken text, and that is no object
  // either, so `{"a":` and `[1]` both end up here.
  if (!parsed.is_object()) {
    problem = "is not a JSON object";
  } else if (!base::json_nesting_within(parsed)) {
    problem = "nests deeper than " + std::to_string(base::kMaxJsonNesting) + " levels";
  } else {
    return parsed;
  }
  auto copy = base::sibling_copy_path(file, "unreadable");
  auto kept = base::write_file_atomically(copy, text.str(), 0600);
  logger()->warn("The store file {} {}; starting with an empty store ({})", file.string(), problem,
                 kept ? "its content is kept in " + copy.string() : "keeping a copy failed: " + kept.error());
  return nlohmann::json::object();
}

}  // namespace

KeyValueStore::KeyValueStore(Options options) : options_(std::move(options)) {
  // A save killed before its rename leaves its temp file behind; no save of this store runs yet.
  if (auto removed = base::remove_stale_temps(options_.file))
    logger()->info("Removed {} leftover temporary file(s) of {}", removed, options_.file.string());
  data_ = load(options_.file);
  // Started last, since the thread reads the members at once; load can therefore fill data_
  // without the lock.
  timer_ = std::thread([this] { run_timer(); });
}

KeyValueStore::~KeyValueStore() {
  {
    // Set under the lock so that the timer can't miss the change between testing its condition and
    // going to sleep.
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  timer_.join();
  // The timer loop ends on stopping_ without saving, so changes whose delay was still running are
  // written here, after the join.
  if (auto done = flush(); !done)
    logger()->error("Failed to save {} at exit: {}", options_.file.string(), done.error());
}

std::optional<nlohmann::json> KeyValueStore::get(const std::string& key) const {
  std::lock_guard guard(lock_);
  auto found = data_.find(key);
  if (found == data_.end()) return std::nullopt;
  return *found;
}

void KeyValueStore::set(const std::string& key, nlohmann::json value) {
  {
    std::lock_guard guard(lock_);
    data_[key] = std::move(value);
    dirty_ = true;
    // With a delay of 100 ms, sets at 0 ms and 60 ms lead to one write at about 160 ms.
    deadline_ = std::chrono::steady_clock::now() + options_.save_delay;
  }
  wake_.notify_all();
}

base::Status KeyValueStore::flush() { return save(); }

void KeyValueStore::run_timer() {
  base::name_this_thread("settings-save");
  std::unique_lock lk(lock_);
  while (!stopping_) {
    if (!dirty_) {
      wake_.wait(lk, [&] { return dirty_ || stopping_; });
      continue;
    }
    if (std::chrono::steady_clock::now() < deadline_) {
      wake_.wait_until(lk, deadline_);
      continue;  // a set may have moved the deadline
    }
    // save locks lock_ itself, and a std::mutex can't be locked twice by one thread.
    lk.unlock();
    if (auto done = save(); !done) {
      logger()->error("Failed to save {}: {}", options_.file.string(), done.error());
      lk.lock();
      // Wait for the next change (or the exit flush) instead of retrying in a loop.
      wake_.wait(lk, [&] { return stopping_ || std::chrono::steady_clock::now() < deadline_; });
      continue;
    }
    lk.lock();
  }
}

base::Status KeyValueStore::save() {
  std::lock_guard write_guard(write_lock_);
  std::string text;
  {
    std::lock_guard guard(lock_);
    if (!dirty_) return base::ok_status();
    // The replace handler substitutes invalid UTF-8, where the default handler would throw.
    text = data_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    // Cleared together with the snapshot: a set that arrives during the file write marks the store
    // dirty again and gets its own write.
    dirty_ = false;
  }
  std::error_code ec;
  if (options_.file.has_parent_path()) std::filesystem::create_directories(options_.file.parent_path(), ec);
  auto written = base::write_file_atomically(options_.file, text, 0600);
  if (!written) {
    std::lock_guard guard(lock_);
    dirty_ = true;
    return written;
  }
  saves_.fetch_add(1);
  return base::ok_status();
}

}  // namespace velmar::settings
