// The software Vulkan driver leaks a small buffer once per process and is unloaded when the Vulkan
// instance is destroyed, after which the sanitizer can no longer name it in a suppression. Test programs
// that list GPUs link this file: it keeps the driver mapped for the whole run, so scripts/lsan.supp can
// name it. Nothing happens where the driver is not installed.
#include <dlfcn.h>

namespace {

const bool pinned = [] { return dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) != nullptr; }();

}  // namespace
