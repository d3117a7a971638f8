#include "speech/whisper/blas_memory.h"

#include <sys/mman.h>

#include <algorithm>

namespace sonolith::whisper {

std::uint64_t blas_buffer_bytes(int calling_threads) {
  return static_cast<std::uint64_t>(std::max(calling_threads, 0)) * kBlasBufferBytes;
}

bool address_space_has_room(std::uint64_t bytes) {
  if (bytes == 0) return true;
  // An inaccessible mapping counts against the address-space limit like the buffers will, but costs no memory.
  void* probe = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe == MAP_FAILED) return false;
  ::munmap(probe, bytes);
  return true;
}

}  // namespace sonolith::whisper
