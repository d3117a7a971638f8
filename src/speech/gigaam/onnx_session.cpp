#include "speech/gigaam/onnx_session.h"

#include <fmt/format.h>

#include "base/log.h"
#include "speech/accelerator.h"

namespace sonolith {
namespace {

constexpr const char* kTarget = "sonolith::onnx::session";

std::string_view suffix(Quantization q) {
  switch (q) {
    case Quantization::Fp16:
      return "fp16";
    case Quantization::Int8:
      return "int8";
    case Quantization::Int4:
      return "int4";
    case Quantization::Fp32:
      break;
  }
  return "";
}

std::string_view missing_accelerator_name(OnnxAccelerator a) {
  switch (a) {
    case OnnxAccelerator::Cuda:
      return "CUDA";
    case OnnxAccelerator::TensorRt:
      return "TensorRT";
    case OnnxAccelerator::Rocm:
      return "ROCm";
    case OnnxAccelerator::CoreMl:
      return "CoreML";
    case OnnxAccelerator::WebGpu:
      return "WebGPU";
    case OnnxAccelerator::Xnnpack:
      return "XNNPACK";
    case OnnxAccelerator::Auto:
    case OnnxAccelerator::Cpu:
    case OnnxAccelerator::DirectMl:
      break;
  }
  return "";
}

std::string describe(const ortkit::TensorSpec& spec) {
  return fmt::format("tensor {} {}", ortkit::element_type_name(spec.element_type), ortkit::shape_text(spec.shape));
}

}  // namespace

std::filesystem::path chosen_model_file(const std::filesystem::path& directory, std::string_view base_name,
                                        Quantization quantization) {
  const auto full = directory / fmt::format("{}.onnx", base_name);
  if (quantization == Quantization::Fp32) return full;
  const auto candidate = directory / fmt::format("{}.{}.onnx", base_name, suffix(quantization));
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)) ? candidate : full;
}

std::filesystem::path resolve_model_file(const std::filesystem::path& directory, std::string_view base_name,
                                         Quantization quantization) {
  const auto chosen = chosen_model_file(directory, base_name, quantization);
  if (quantization == Quantization::Fp32) return chosen;
  const auto log = base::log::get(kTarget);
  if (chosen.filename() != fmt::format("{}.onnx", base_name)) {
    log->info("Loading {} model: {}", suffix(quantization), chosen.string());
  } else {
    log->warn("{} model not found at {}, falling back to {}.onnx", suffix(quantization),
              (directory / fmt::format("{}.{}.onnx", base_name, suffix(quantization))).string(), base_name);
  }
  return chosen;
}

base::Result<ortkit::Session> create_session(const std::filesystem::path& model, std::optional<int> intra_op_threads) {
  const auto log = base::log::get(kTarget);
  const OnnxAccelerator accelerator = onnx_accelerator();
  ortkit::SessionSettings settings;
  // The runtime we ship refuses the layout level above extended.
  settings.optimization = ORT_ENABLE_EXTENDED;
  if (intra_op_threads && *intra_op_threads > 0) {
    // A caller that counts threads gets no more than that, also in the parallel executor's own pool.
    settings.intra_op_threads = *intra_op_threads;
    settings.inter_op_threads = *intra_op_threads;
  }
  settings.cpu_memory_arena = false;
  if (accelerator == OnnxAccelerator::DirectMl) {
    settings.execution_mode = ORT_SEQUENTIAL;
    settings.memory_pattern = false;
    log->warn("Failed to register DmlExecutionProvider: DirectML is not part of this ONNX Runtime; using the CPU");
  } else {
    settings.execution_mode = ORT_PARALLEL;
    if (auto name = missing_accelerator_name(accelerator); !name.empty()) {
      log->warn("{} execution provider is not built into this library, using the CPU instead", name);
    }
  }

  auto environment = ortkit::Environment::create("sonolith");
  if (!environment) return environment.failure();
  auto session = ortkit::Session::open(environment.value(), model, settings);
  if (!session) return session.failure();
  for (const auto& in : session.value().inputs()) log->info("Model input: name={}, type={}", in.name, describe(in));
  for (const auto& out : session.value().outputs()) {
    log->info("Model output: name={}, type={}", out.name, describe(out));
  }
  return session;
}

}  // namespace sonolith
