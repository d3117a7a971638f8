#include "speech/gpu_devices.h"

#include <dlfcn.h>
#include <vulkan/vulkan.h>

#include <fmt/format.h>

#include <mutex>

#include "base/log.h"
#include "base/utf8.h"

namespace sonolith {

namespace {

// The Vulkan loader opened at run time, so a machine without it simply has no GPUs.
class VulkanLoader {
 public:
  VulkanLoader() {
    lib_ = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (lib_ == nullptr) return;
    get_proc_ = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(lib_, "vkGetInstanceProcAddr"));
  }
  ~VulkanLoader() {
    if (lib_ != nullptr) dlclose(lib_);
  }
  VulkanLoader(const VulkanLoader&) = delete;
  VulkanLoader& operator=(const VulkanLoader&) = delete;

  template <class Fn>
  Fn proc(VkInstance instance, const char* name) const {
    return get_proc_ != nullptr ? reinterpret_cast<Fn>(get_proc_(instance, name)) : nullptr;
  }

 private:
  void* lib_ = nullptr;
  PFN_vkGetInstanceProcAddr get_proc_ = nullptr;
};

uint64_t device_local_memory(const VkPhysicalDeviceMemoryProperties& mem) {
  for (uint32_t i = 0; i < mem.memoryHeapCount; ++i) {
    if ((mem.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0) return mem.memoryHeaps[i].size;
  }
  return 0;
}

}  // namespace

std::vector<GpuDevice> list_gpu_devices() {
  // Drivers read their configuration without locks while they load: two listings at once (the settings
  // page's and a model load's) have crashed inside the driver, so they take turns.
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  std::vector<GpuDevice> devices;
  VulkanLoader vk;
  auto create = vk.proc<PFN_vkCreateInstance>(nullptr, "vkCreateInstance");
  if (create == nullptr) return devices;

  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "sonolith";
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  if (create(&info, nullptr, &instance) != VK_SUCCESS) return devices;

  auto destroy = vk.proc<PFN_vkDestroyInstance>(instance, "vkDestroyInstance");
  auto enumerate = vk.proc<PFN_vkEnumeratePhysicalDevices>(instance, "vkEnumeratePhysicalDevices");
  auto properties = vk.proc<PFN_vkGetPhysicalDeviceProperties>(instance, "vkGetPhysicalDeviceProperties");
  auto memory = vk.proc<PFN_vkGetPhysicalDeviceMemoryProperties>(instance, "vkGetPhysicalDeviceMemoryProperties");
  uint32_t count = 0;
  if (enumerate != nullptr && properties != nullptr && memory != nullptr &&
      enumerate(instance, &count, nullptr) == VK_SUCCESS && count > 0) {
    std::vector<VkPhysicalDevice> physical(count);
    if (enumerate(instance, &count, physical.data()) == VK_SUCCESS) {
      for (uint32_t i = 0; i < count; ++i) {
        VkPhysicalDeviceProperties props{};
        properties(physical[i], &props);
        const bool dedicated = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
        const bool integrated = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
        if (!dedicated && !integrated) continue;  // CPU, virtual and other devices
        VkPhysicalDeviceMemoryProperties mem{};
        memory(physical[i], &mem);
        GpuDevice d;
        d.index = static_cast<int32_t>(devices.size());
        d.name = props.deviceName[0] != '\0' ? base::utf8::to_valid(props.deviceName) : fmt::format("GPU {}", d.index);
        d.total_memory = device_local_memory(mem);
        d.free_memory = d.total_memory;
        d.integrated = integrated;
        devices.push_back(std::move(d));
      }
    }
  }
  if (destroy != nullptr) destroy(instance, nullptr);
  return devices;
}

std::optional<GpuDevice> choose_gpu_device(const std::vector<GpuDevice>& devices) {
  std::optional<GpuDevice> best;
  for (const auto& d : devices) {
    if (!best ||
        std::make_pair(!d.integrated, d.total_memory) >= std::make_pair(!best->integrated, best->total_memory)) {
      best = d;
    }
  }
  return best;
}

int32_t auto_select_gpu_device() {
  const auto best = choose_gpu_device(list_gpu_devices());
  if (!best) return 0;
  base::log::get("sonolith::whisper_cpp::gpu")
      ->info("Auto-selected GPU device {} '{}' ({}, {} MB VRAM)", best->index, best->name,
             best->integrated ? "Integrated" : "Dedicated", best->total_memory >> 20);
  return best->index;
}

}  // namespace sonolith
