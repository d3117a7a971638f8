// Loads an ONNX model through the bootstrapped runtime and prints its inputs and outputs.
#include <CLI/CLI.hpp>
#include <onnxruntime_cxx_api.h>

#include <cstdio>
#include <string>

#include "base/log.h"
#include "base/log_line.h"

namespace {

// The runtime's own records, in the program's log line format on stderr.
void log_runtime_record(void*, OrtLoggingLevel severity, const char*, const char*, const char* code_location,
                        const char* message) {
  // Error is the starting value, so error and fatal records, and a severity the switch does not
  // know, keep it through the default branch.
  spdlog::level::level_enum level = spdlog::level::err;
  switch (severity) {
    case ORT_LOGGING_LEVEL_VERBOSE:
      level = spdlog::level::debug;
      break;
    case ORT_LOGGING_LEVEL_INFO:
      level = spdlog::level::info;
      break;
    case ORT_LOGGING_LEVEL_WARNING:
      level = spdlog::level::warn;
      break;
    default:
      break;
  }
  // The message is an argument and not the format string, so braces inside it are printed as they
  // stand.
  base::log::get("onnxruntime")->log(level, "{} ({})", message, code_location);
}

const char* element_name(ONNXTensorElementDataType t) {
  switch (t) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
      return "float";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
      return "int64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
      return "int32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
      return "float16";
    default:
      return "other";
  }
}

// Gives the element type and the dimensions, for example "float [1,-1,80]", where the runtime
// reports a dimension without a fixed size as -1. A scalar has no dimensions and gives "[]".
std::string describe(const Ort::TypeInfo& info) {
  // The shape view dangles unless the TypeInfo outlives it, so `info` is held by the caller.
  auto tensor = info.GetTensorTypeAndShapeInfo();
  std::string out = element_name(tensor.GetElementType());
  out += " [";
  auto shape = tensor.GetShape();
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i) out += ",";
    out += std::to_string(shape[i]);
  }
  return out + "]";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Loads an ONNX model through the bootstrapped runtime and prints its inputs and outputs"};
  std::string model;
  app.add_option("MODEL", model, "ONNX model file")->required();
  // On --help or bad arguments this macro returns from main with the parser's exit code, so no
  // model is loaded.
  CLI11_PARSE(app, argc, argv);
  base::log::log_to_stderr(spdlog::level::info);
  try {
    // The environment is declared before the session and so is destroyed after it, as the session
    // depends on it. Records below warning severity are not asked for.
    Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "ort-probe", log_runtime_record, nullptr);
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(1);
    Ort::Session session(env, model.c_str(), options);
    Ort::AllocatorWithDefaultOptions alloc;
    std::printf("onnxruntime %s\n", Ort::GetVersionString().c_str());
    for (size_t i = 0; i < session.GetInputCount(); ++i) {
      // The name is an owning pointer that frees its buffer through `alloc`. It stays in a
      // variable so that the buffer is still there when printf reads it.
      auto name = session.GetInputNameAllocated(i, alloc);
      Ort::TypeInfo info = session.GetInputTypeInfo(i);
      std::printf("input: %s %s\n", name.get(), describe(info).c_str());
    }
    for (size_t i = 0; i < session.GetOutputCount(); ++i) {
      auto name = session.GetOutputNameAllocated(i, alloc);
      Ort::TypeInfo info = session.GetOutputTypeInfo(i);
      std::printf("output: %s %s\n", name.get(), describe(info).c_str());
    }
  } catch (const Ort::Exception& e) {
    // The runtime reports failures such as an unreadable model by throwing, and this turns them
    // into one line on stderr and exit status 1. Lines already printed to stdout remain.
    std::fprintf(stderr, "ort-probe: %s\n", e.what());
    return 1;
  }
  return 0;
}
