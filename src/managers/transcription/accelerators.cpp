#include "managers/transcription/accelerators.h"

#include "base/log.h"
#include "speech/accelerator.h"
#include "speech/gpu_devices.h"

#include <cpuid.h>

#include <mutex>

namespace velmar::transcription {
namespace {

auto log() { return base::log::get("velmar_lib::managers::transcription"); }

// FMA counts only when the operating system saves the AVX register state.
bool cpu_has_fma() {
  static const bool fma = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool has_fma = ecx & (1u << 12);
    const bool os_saves_avx = (ecx & (1u << 26)) && (ecx & (1u << 27));
    if (!has_fma || !os_saves_avx) return false;
    unsigned xcr0_lo = 0, xcr0_hi = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    return (xcr0_lo & 0x6u) == 0x6u;
  }();
  return fma;
}

std::vector<GpuDeviceOption> options_of(const std::vector<sonolith::GpuDevice>& devices) {
  std::vector<GpuDeviceOption> out;
  for (const auto& d : devices) out.push_back({d.index, d.name, d.total_memory >> 20});
  return out;
}

// Listed once per process, when the settings page first asks: the driver stack a listing maps (a software
// renderer's compiler among it) stays in the process afterwards, so nothing lists before it is wanted.
const std::vector<GpuDeviceOption>& whisper_gpus_once() {
  static std::once_flag once;
  static std::vector<GpuDeviceOption> gpus;
  std::call_once(once, [] {
    if (!cpu_has_fma()) {
      log()->warn("CPU lacks FMA3 support — skipping GPU device enumeration");
      return;
    }
    gpus = options_of(sonolith::list_gpu_devices());
  });
  return gpus;
}

}  // namespace

nlohmann::ordered_json to_json(const AvailableAccelerators& a) {
  auto devices = [](const std::vector<GpuDeviceOption>& list) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& d : list) out.push_back({{"id", d.id}, {"name", d.name}, {"total_vram_mb", d.total_vram_mb}});
    return out;
  };
  nlohmann::ordered_json out;
  out["whisper"] = a.whisper;
  out["ort"] = a.ort;
  out["gpu_devices"] = devices(a.gpu_devices);
  out["ort_gpu_devices"] = devices(a.ort_gpu_devices);
  return out;
}

void apply_accelerator_settings(const settings::AppSettings& s) {
  auto whisper = static_cast<sonolith::WhisperAccelerator>(static_cast<int>(s.whisper_accelerator));
  sonolith::set_whisper_accelerator(whisper);
  sonolith::set_whisper_gpu_device(s.whisper_gpu_device);
  log()->info("Whisper accelerator set to: {}, gpu_device: {}", sonolith::to_string(whisper),
              s.whisper_gpu_device == -1 ? std::string("auto") : std::to_string(s.whisper_gpu_device));
  auto onnx = static_cast<sonolith::OnnxAccelerator>(static_cast<int>(s.ort_accelerator));
  sonolith::set_onnx_accelerator(onnx);
  log()->info("ORT accelerator set to: {}", sonolith::to_string(onnx));
  if (s.ort_gpu_device != -1)
    log()->info("ORT GPU device {} is stored for UI; sonolith DirectML uses its default adapter", s.ort_gpu_device);
}

AvailableAccelerators collect_available_accelerators() {
  AvailableAccelerators out;
  for (auto a : sonolith::available_onnx_accelerators()) out.ort.emplace_back(sonolith::to_string(a));
  out.whisper = {"auto", "cpu", "gpu"};
  out.gpu_devices = whisper_gpus_once();
  // No GPU runs the bundled ONNX Runtime (it has the CPU provider alone): no adapter is offered for it.
  return out;
}

}  // namespace velmar::transcription
