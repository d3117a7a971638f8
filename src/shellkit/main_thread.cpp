#include "shellkit/main_thread.h"

#include "base/log.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace shellkit {
namespace {

struct Posted {
  std::function<void()> fn;
  GSource* source = nullptr;  // owned by the main context while attached
};

std::atomic<std::thread::id> g_main_thread{};

// What is queued and not yet run, and whether the loop still takes work. Attaching a source and noting it
// happen under the lock, so the loop's end sees every source that was accepted.
std::mutex g_mutex;
bool g_loop_ended = false;
std::unordered_set<Posted*> g_queued;

gboolean run_posted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  {
    std::lock_guard lock(g_mutex);
    g_queued.erase(posted);
  }
  try {
    posted->fn();
  } catch (const std::exception& e) {
    base::log::get("shellkit")->error("Main-thread task failed: {}", e.what());
  }
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<Posted*>(data); }

}  // namespace

void mark_main_thread() {
  g_main_thread.store(std::this_thread::get_id());
  std::lock_guard lock(g_mutex);
  g_loop_ended = false;
}

bool on_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

void run_main_loop(GMainLoop* loop) {
  g_main_loop_run(loop);
  std::unordered_set<Posted*> dropped;
  {
    std::lock_guard lock(g_mutex);
    g_loop_ended = true;
    dropped.swap(g_queued);
  }
  // Destroying a source frees its task unrun: waiting callers learn that no answer will come.
  for (auto* posted : dropped) g_source_destroy(posted->source);
}

bool post_to_main(std::function<void()> fn) {
  std::unique_ptr<Posted> posted(new Posted{std::move(fn)});
  {
    std::lock_guard lock(g_mutex);
    if (!g_loop_ended) {
      // Idle sources of one priority run in the order they were attached, which keeps the queue in order.
      GSource* source = g_idle_source_new();
      g_source_set_priority(source, G_PRIORITY_DEFAULT);
      g_source_set_callback(source, &run_posted, posted.get(), &delete_posted);
      posted->source = source;
      g_queued.insert(posted.get());
      g_source_attach(source, nullptr);
      g_source_unref(source);
      posted.release();
      return true;
    }
  }
  // Dropped outside the lock: a task's captures may post again as they go.
  return false;
}

void run_on_main(std::function<void()> fn) {
  if (on_main_thread())
    fn();
  else
    post_to_main(std::move(fn));
}

void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      +[](gpointer data) -> gboolean {
        // Due after the loop ended (something still turns the context while the program ends): what it
        // would act on may be gone already.
        {
          std::lock_guard lock(g_mutex);
          if (g_loop_ended) return G_SOURCE_REMOVE;
        }
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace shellkit
