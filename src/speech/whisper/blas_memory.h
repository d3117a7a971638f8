#pragma once
// The memory OpenBLAS takes for the threads that call it, which the library neither reports nor lets fail.

#include <cstdint>

namespace sonolith::whisper {

// OpenBLAS maps one work buffer for every thread the first time that thread calls a product, and keeps it.
// Its size is a constant of the library's build that no call reports (openblas_get_config() names the
// build, not the constant): BUFFER_SIZE, 32 << 22 bytes in the x86-64 builds, as the 134217728-byte
// mappings of each calling thread of Debian's 0.3 builds show. A build with a smaller constant is only
// over-counted. OpenBLAS's own threads (none once use_single_threaded_blas ran) map theirs when the
// library starts, so they are in the address space in use already.
inline constexpr std::uint64_t kBlasBufferBytes = std::uint64_t{32} << 22;

// The buffers of `calling_threads` threads that run products.
std::uint64_t blas_buffer_bytes(int calling_threads);

// Whether `bytes` more of the address space can be mapped now. OpenBLAS retries a buffer it cannot map
// forever, so a transcription checks there is room for its threads' buffers before the products start.
bool address_space_has_room(std::uint64_t bytes);

}  // namespace sonolith::whisper
