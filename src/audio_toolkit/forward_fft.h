#pragma once
// A planned forward complex single-precision FFT (FFTW), unnormalised, working in place on its own
// buffer. Planning is serialised process-wide because the FFTW planner is not thread-safe.
#include <complex>
#include <cstddef>
#include <span>

namespace velmar::audio_toolkit {

class ForwardFft {
 public:
  explicit ForwardFft(size_t size);
  ~ForwardFft();
  ForwardFft(const ForwardFft&) = delete;
  ForwardFft& operator=(const ForwardFft&) = delete;

  // The work buffer: fill it, call execute(), read the spectrum back from it.
  std::span<std::complex<float>> buffer() { return {data_, size_}; }
  void execute();

 private:
  size_t size_;
  std::complex<float>* data_;
  void* plan_;
};

}  // namespace velmar::audio_toolkit
