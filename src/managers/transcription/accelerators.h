#pragma once
// The accelerator choices of the settings handed to the speech library, and the choices this machine
// offers the settings page.
#include "settings/app_settings.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace velmar::transcription {

struct GpuDeviceOption {
  std::int32_t id = 0;
  std::string name;
  std::uint64_t total_vram_mb = 0;
};

struct AvailableAccelerators {
  std::vector<std::string> whisper;
  std::vector<std::string> ort;
  std::vector<GpuDeviceOption> gpu_devices;
  std::vector<GpuDeviceOption> ort_gpu_devices;
};

nlohmann::ordered_json to_json(const AvailableAccelerators& accelerators);

// Passes the settings' accelerator choices to the speech library; they apply at the next model load.
void apply_accelerator_settings(const settings::AppSettings& settings);

// The Whisper GPUs are listed once per process, at the first call (only with FMA on the processor); no
// GPU is offered to the ONNX Runtime, whose bundled build runs on the CPU alone. Never fails.
AvailableAccelerators collect_available_accelerators();

}  // namespace velmar::transcription
