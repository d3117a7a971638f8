#pragma once
// GPUs the Whisper engine could use, as the Vulkan loader reports them (none without a driver).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sonolith {

struct GpuDevice {
  std::string name;
  uint64_t total_memory = 0;
  uint64_t free_memory = 0;
  int32_t index = 0;
  bool integrated = false;
};

// Dedicated and integrated GPUs in the loader's order; empty when there is no Vulkan driver.
std::vector<GpuDevice> list_gpu_devices();

// The device auto_select_gpu_device takes from a list: dedicated before integrated, then the most
// memory; among equals the later one. Nothing for an empty list.
std::optional<GpuDevice> choose_gpu_device(const std::vector<GpuDevice>& devices);

// The chosen device's index (logged), 0 when there is none.
int32_t auto_select_gpu_device();

}  // namespace sonolith
