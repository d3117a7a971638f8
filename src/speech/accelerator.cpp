#include "speech/accelerator.h"

#include <atomic>

namespace sonolith {

namespace {
// The three process-wide settings; each is read and written on its own.
std::atomic<OnnxAccelerator> g_onnx{OnnxAccelerator::Auto};
std::atomic<WhisperAccelerator> g_whisper{WhisperAccelerator::Auto};
std::atomic<int32_t> g_whisper_gpu_device{-1};
}  // namespace

std::string_view to_string(OnnxAccelerator value) {
  static constexpr std::string_view names[] = {"auto",   "cpu",    "cuda",     "directml", "rocm",
                                               "coreml", "webgpu", "tensorrt", "xnnpack"};
  return names[static_cast<int>(value)];
}

std::string_view to_string(WhisperAccelerator value) {
  static constexpr std::string_view names[] = {"auto", "cpu", "gpu"};
  return names[static_cast<int>(value)];
}

void set_onnx_accelerator(OnnxAccelerator value) { g_onnx.store(value); }
void set_whisper_accelerator(WhisperAccelerator value) { g_whisper.store(value); }
void set_whisper_gpu_device(int32_t device) { g_whisper_gpu_device.store(device); }
OnnxAccelerator onnx_accelerator() { return g_onnx.load(); }
WhisperAccelerator whisper_accelerator() { return g_whisper.load(); }
int32_t whisper_gpu_device() { return g_whisper_gpu_device.load(); }

// The bundled runtime has the CPU provider alone; a DirectML request falls back to it with a warning.
std::vector<OnnxAccelerator> available_onnx_accelerators() { return {OnnxAccelerator::Cpu}; }

}  // namespace sonolith
