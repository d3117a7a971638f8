#pragma once
// ONNX Runtime is opened the first time a model needs it, not by the program loader: a start that runs no
// model does not map it, and a missing or unusable library is an error text where a model is opened.
#include <onnxruntime_c_api.h>

#include <string>

#include "base/result.h"

namespace ortkit {

// Opens `library` (a file name looked up on the program's library search path, or a path) and asks it for
// the API version the wrapper was built against. The library stays loaded.
base::Result<const OrtApi*> open_runtime(const std::string& library);

// Opens the runtime the program was built with (where the build found it, else by its file name on the
// system's library path) once per process and hands its API table to the C++ wrapper; later calls answer
// the first outcome. Every entry point of ortkit calls it first.
base::Status load_runtime();

}  // namespace ortkit
