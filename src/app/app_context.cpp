/*
 * Carries the context from the thread that builds it back to the caller through two locals, an
 * optional and a flag, which are read once the runner has returned.
 */
#include "app/app_context.h"

#include <exception>
#include <optional>

namespace velmar {

PageAssetSet make_page_asset_set() { return shellkit::web::embedded_page_assets(); }

std::variant<AppContext, StartupFailure> obtain_app_context(PageAssetSet assets, const ContextBuilder& build,
                                                            const ThreadRunner& run_thread) {
  std::optional<AppContext> context;
  bool panicked = false;
  // The builder's fatal error stops at the thread's edge and comes back as a failed outcome.
  auto body = [&] {
    try {
      context.emplace(build(std::move(assets)));
    } catch (...) {
      panicked = true;
    }
  };
  // The body refers to this function's locals, so run_thread must not return before it has ended.
  std::string thread_error = run_thread(kContextThreadName, kContextThreadStack, body);
  // Tested first, since a body that never ran leaves the context empty too.
  if (!thread_error.empty())
    return StartupFailure{"unable to create thread with 8MiB stack: " + thread_error, kContextFailureExitCode};
  if (panicked || !context)
    return StartupFailure{"the generated Shellkit `Context` panicked during creation", kContextFailureExitCode};
  return std::move(*context);
}

}  // namespace velmar
