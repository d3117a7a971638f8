#pragma once
// FrameSink: a non-owning reference to a callable taking one frame. The frame is a borrowed slice, valid
// only during the call.
#include <memory>
#include <span>
#include <type_traits>

namespace velmar::audio_toolkit {

class FrameSink {
 public:
  template <typename F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, FrameSink> && std::is_invocable_v<F&, std::span<const float>>)
      FrameSink(F&& f)  // NOLINT: implicit so callers pass lambdas directly
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, std::span<const float> frame) { (*static_cast<std::remove_reference_t<F>*>(o))(frame); }) {}

  void operator()(std::span<const float> frame) const { call_(object_, frame); }

 private:
  void* object_;
  void (*call_)(void*, std::span<const float>);
};

}  // namespace velmar::audio_toolkit
