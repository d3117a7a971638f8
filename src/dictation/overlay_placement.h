#pragma once
// Where the recording overlay goes and when a scheduled hide may still hide it. Pure: the window system's
// monitors and pointer come in as values, the delay as a scheduler.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "settings/enums.h"

namespace velmar::dictation {

inline constexpr double kOverlayWidth = 228;
inline constexpr double kOverlayHeight = 44;
inline constexpr double kOverlayTopOffset = 4;
inline constexpr double kOverlayBottomGap = 40;
inline constexpr std::chrono::milliseconds kOverlayHideDelay{300};

// A monitor's full rectangle in physical pixels and its scale factor.
struct MonitorRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
};

// The overlay's top-left corner in logical pixels: centred on the monitor that holds the pointer (both
// compared in physical pixels, so scaled monitors beside each other are found alike), else on the
// monitor holding the screen point (0, 0); 4 below its top edge for `top`, 84 above its bottom edge
// otherwise. Nothing when neither monitor exists.
std::optional<std::pair<double, double>> compute_overlay_position(
    const std::optional<std::pair<std::int32_t, std::int32_t>>& pointer, const std::vector<MonitorRect>& monitors,
    settings::OverlayPosition position);

// Hides that are carried out a moment after they are asked for. A show in between makes every earlier
// pending hide stale, so a new dictation's overlay is never hidden by the previous dictation's hide.
class OverlayHideSchedule {
 public:
  using Scheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> job)>;
  explicit OverlayHideSchedule(Scheduler schedule) : schedule_(std::move(schedule)) {}

  // Called when the overlay is shown.
  void shown() { ++*generation_; }
  // Runs `hide` after the delay unless the overlay was shown again meanwhile.
  void hide_later(std::function<void()> hide);

 private:
  Scheduler schedule_;
  // Shared with the pending jobs, which may run after the schedule is gone.
  std::shared_ptr<std::atomic<std::uint64_t>> generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace velmar::dictation
