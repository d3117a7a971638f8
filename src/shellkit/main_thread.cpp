#include "shellkit/main_thread.h"

#include "base/log.h"

#include <glib.h>

#include <atomic>
#include <thread>

namespace shellkit {
namespace {

std::atomic<std::thread::id> g_main_thread{};

gboolean run_posted(gpointer data) {
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (const std::exception& e) {
    base::log::get("shellkit")->error("Main-thread task failed: {}", e.what());
  }
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { g_main_thread.store(std::this_thread::get_id()); }

bool on_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

void post_to_main(std::function<void()> fn) {
  // Idle sources of one priority run in the order they were added, which keeps the queue in order.
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_posted, new std::function<void()>(std::move(fn)), &delete_posted);
}

void run_on_main(std::function<void()> fn) {
  if (on_main_thread())
    fn();
  else
    post_to_main(std::move(fn));
}

}  // namespace shellkit
