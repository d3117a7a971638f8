#pragma once
// Shared pieces of the post-processing tests: a provider record pointed at a loopback server, a server
// whose answers the test queues, and the log lines of the post-processing targets.
#include "settings/records.h"
#include "test_support/log_capture.h"
#include "test_support/loopback_http_server.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace velmar::post_process::testing {

inline settings::PostProcessProvider provider_at(const std::string& base_url, const std::string& id = "custom",
                                                 bool structured = false) {
  settings::PostProcessProvider p;
  p.id = id;
  p.label = id == "custom" ? "Custom" : id;
  p.base_url = base_url;
  p.supports_structured_output = structured;
  return p;
}

// Answers requests with the queued replies in order; once they run out, with the last one again.
class QueuedServer {
 public:
  explicit QueuedServer(std::deque<test_support::HttpReply> replies = {test_support::reply(200, "{}")})
      : replies_(std::make_shared<Queue>(std::move(replies))),
        server_([queue = replies_](const test_support::HttpRequest&) { return queue->next(); }) {}

  std::string origin() const { return server_.origin(); }
  std::vector<test_support::HttpRequest> requests() const { return server_.requests(); }

 private:
  struct Queue {
    explicit Queue(std::deque<test_support::HttpReply> r) : replies(std::move(r)) {}
    test_support::HttpReply next() {
      std::lock_guard guard(lock);
      auto reply = replies.front();
      if (replies.size() > 1) replies.pop_front();
      return reply;
    }
    std::mutex lock;
    std::deque<test_support::HttpReply> replies;
  };
  std::shared_ptr<Queue> replies_;
  test_support::LoopbackHttpServer server_;
};

// Debug lines of a target, captured while the object lives.
class DebugLog {
 public:
  explicit DebugLog(const std::string& target) : logger_(base::log::get(target)), capture_(target) {
    previous_ = logger_->level();
    logger_->set_level(spdlog::level::debug);
  }
  ~DebugLog() { logger_->set_level(previous_); }
  std::string text() { return capture_.text(); }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  spdlog::level::level_enum previous_;
  test_support::LogCapture capture_;
};

inline std::string completion(const std::string& content_json) {
  return R"({"id":"c1","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":)" +
         content_json + R"(},"finish_reason":"stop"}],"usage":{"total_tokens":3}})";
}

}  // namespace velmar::post_process::testing
