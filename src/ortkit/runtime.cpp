#include "ortkit/runtime.h"

#include <dlfcn.h>
#include <onnxruntime_cxx_api.h>

#include <mutex>

namespace ortkit {

base::Result<const OrtApi*> open_runtime(const std::string& library) {
  const std::string failed = "Failed to load ONNX Runtime (" + library + "): ";
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return base::err(failed + (why ? why : "unknown error"));
  }
  using GetApiBase = const OrtApiBase* (*)();
  auto get_api_base = reinterpret_cast<GetApiBase>(::dlsym(handle, "OrtGetApiBase"));
  const OrtApiBase* api_base = get_api_base ? get_api_base() : nullptr;
  const OrtApi* api = api_base ? api_base->GetApi(ORT_API_VERSION) : nullptr;
  if (!api) {
    ::dlclose(handle);
    if (!get_api_base) return base::err(failed + "no OrtGetApiBase in it");
    return base::err(failed + "it offers no API version " + std::to_string(ORT_API_VERSION));
  }
  // Deliberately never closed: sessions and values point into the library for the life of the process.
  return api;
}

base::Status load_runtime() {
  static std::once_flag once;
  static base::Status outcome = base::err("ONNX Runtime not loaded");
  std::call_once(once, [] {
    // Where the build found it first, then by name on the system's library path.
    auto api = open_runtime(ORTKIT_RUNTIME_PATH);
    if (!api) api = open_runtime(ORTKIT_RUNTIME_NAME);
    if (!api) {
      outcome = api.failure();
      return;
    }
    Ort::InitApi(api.value());
    outcome = base::ok_status();
  });
  return outcome;
}

}  // namespace ortkit
