#pragma once
// The application context the shell is built from, produced once on a thread of its own with an 8 MiB
// stack while the main thread waits.
#include "app/startup_failure.h"
#include "shellkit/web/app_context.h"

#include <cstddef>
#include <functional>
#include <string>
#include <variant>

namespace velmar {

using shellkit::web::AppContext;
using shellkit::web::build_app_context;
using shellkit::web::PageAssetSet;

inline constexpr const char* kContextThreadName = "generated shellkit context creation";
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// The embedded pages' tables, made from constant data of the program image.
PageAssetSet make_page_asset_set();

// Runs `body` on a named thread with the given stack and waits; answers the system's error text when the
// thread cannot be created (shellkit::run_on_thread_and_wait in the program).
using ThreadRunner =
    std::function<std::string(const std::string& name, std::size_t stack_bytes, std::function<void()> body)>;
using ContextBuilder = std::function<AppContext(PageAssetSet)>;

// Builds the context on its own thread. A builder that throws, or a thread that cannot be created, gives
// the failure that ends the process with exit code 101.
std::variant<AppContext, StartupFailure> obtain_app_context(PageAssetSet assets, const ContextBuilder& build,
                                                            const ThreadRunner& run_thread);

}  // namespace velmar
