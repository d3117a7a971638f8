/*
 * Owns one FFTW buffer and the plan built over it; construction and destruction take the
 * process-wide planner lock, while execute() runs without it.
 */
#include "audio_toolkit/forward_fft.h"

#include <fftw3.h>

#include <mutex>
#include <new>

namespace velmar::audio_toolkit {
namespace {

// FFTW's planner keeps global tables; only fftwf_execute is safe to call concurrently.
std::mutex& planner_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

ForwardFft::ForwardFft(size_t size) : size_(size) {
  std::lock_guard guard(planner_lock());
  // A size of zero still allocates one element, so a null pointer means only that memory ran out;
  // such an object has no plan.
  data_ = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(size ? size : 1));
  if (!data_) throw std::bad_alloc();
  for (size_t i = 0; i < size_; ++i) data_[i] = {0.0f, 0.0f};
  auto* io = reinterpret_cast<fftwf_complex*>(data_);
  plan_ = size_ ? fftwf_plan_dft_1d(static_cast<int>(size_), io, io, FFTW_FORWARD, FFTW_ESTIMATE) : nullptr;
}

ForwardFft::~ForwardFft() {
  std::lock_guard guard(planner_lock());
  if (plan_) fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
  fftwf_free(data_);
}

void ForwardFft::execute() {
  if (plan_) fftwf_execute(static_cast<fftwf_plan>(plan_));
}

}  // namespace velmar::audio_toolkit
