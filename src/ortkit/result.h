#pragma once
// Result<T>: a value or an error text. ONNX Runtime reports failures as exceptions; ortkit turns every
// one of them into this value so no exception leaves the layer. The type is the shell's header-only one,
// so callers can pass ortkit's errors on unchanged.
#include "shellkit/result.h"

#include <string>
#include <utility>

namespace ortkit {

template <typename T>
using Result = shellkit::Result<T>;

inline shellkit::Error fail(std::string message) { return shellkit::err(std::move(message)); }

}  // namespace ortkit
