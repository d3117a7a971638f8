#pragma once
// The library's process-wide accelerator settings, read when a model loads.

#include <cstdint>
#include <string_view>
#include <vector>

namespace sonolith {

enum class OnnxAccelerator : int { Auto, Cpu, Cuda, DirectMl, Rocm, CoreMl, WebGpu, TensorRt, Xnnpack };
enum class WhisperAccelerator : int { Auto, Cpu, Gpu };

std::string_view to_string(OnnxAccelerator value);
std::string_view to_string(WhisperAccelerator value);

void set_onnx_accelerator(OnnxAccelerator value);
void set_whisper_accelerator(WhisperAccelerator value);
void set_whisper_gpu_device(int32_t device);  // -1: choose automatically

OnnxAccelerator onnx_accelerator();
WhisperAccelerator whisper_accelerator();
int32_t whisper_gpu_device();

// The ONNX Runtime accelerators that run in this build: only these are offered to the user.
std::vector<OnnxAccelerator> available_onnx_accelerators();

}  // namespace sonolith
