#pragma once
// ONNX Runtime sessions for the speech models: the model file by numeric precision, and the session
// options for the process-wide ONNX Runtime accelerator.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "ortkit/session.h"

namespace sonolith {

enum class Quantization { Fp32, Fp16, Int8, Int4 };

// "<base>.onnx" for Fp32, else "<base>.<fp16|int8|int4>.onnx" when that file exists and "<base>.onnx"
// (unchecked) when it does not.
std::filesystem::path chosen_model_file(const std::filesystem::path& directory, std::string_view base_name,
                                        Quantization quantization);
// The same, logged: which file is loaded, and a warning when the one of the precision asked for is missing.
std::filesystem::path resolve_model_file(const std::filesystem::path& directory, std::string_view base_name,
                                         Quantization quantization);

// A session of the model file on the CPU; the DirectML request of other platforms falls back to it with a
// warning, as do accelerators this build does not have. No thread count, or 0, lets the runtime choose.
base::Result<ortkit::Session> create_session(const std::filesystem::path& model,
                                             std::optional<int> intra_op_threads = std::nullopt);

}  // namespace sonolith
