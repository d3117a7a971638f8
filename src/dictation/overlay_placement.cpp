/*
 * Works out the overlay's corner from the monitors and the pointer, and lets a delayed hide run
 * only if nothing was shown since it was asked for. The first works on plain values; the second
 * compares a shared counter with the value noted when the hide was scheduled.
 */
#include "dictation/overlay_placement.h"

namespace velmar::dictation {
namespace {

bool contains(const MonitorRect& m, std::int64_t x, std::int64_t y) {
  // The right and bottom edges are excluded: a monitor at 0 with width 1920 holds x from 0 to
  // 1919, and 1920 belongs to its neighbour. The sums are made in 64 bits, so they cannot
  // overflow.
  return m.x <= x && x < std::int64_t{m.x} + m.width && m.y <= y && y < std::int64_t{m.y} + m.height;
}

const MonitorRect* monitor_at(const std::vector<MonitorRect>& monitors, std::int64_t x, std::int64_t y) {
  // Where monitors overlap, as mirrored ones do, the first in the list wins.
  for (const auto& monitor : monitors)
    if (contains(monitor, x, y)) return &monitor;
  return nullptr;
}

}  // namespace

std::optional<std::pair<double, double>> compute_overlay_position(
    const std::optional<std::pair<std::int32_t, std::int32_t>>& pointer, const std::vector<MonitorRect>& monitors,
    settings::OverlayPosition position) {
  const MonitorRect* chosen = pointer ? monitor_at(monitors, pointer->first, pointer->second) : nullptr;
  if (!chosen) chosen = monitor_at(monitors, 0, 0);
  if (!chosen) return std::nullopt;
  // A scale of zero or less would break the divisions below, so it counts as 1.
  const double s = chosen->scale > 0 ? chosen->scale : 1.0;
  const double left = chosen->x / s, top = chosen->y / s;
  const double width = chosen->width / s, height = chosen->height / s;
  // On a 1920 by 1080 monitor at (0, 0) with scale 1, x is (1920 - 228) * 0.5 = 846 and y at the
  // bottom is 1080 - 44 - 40 = 996.
  const double x = (width - kOverlayWidth) * 0.5 + left;
  const double y = position == settings::OverlayPosition::Top ? top + kOverlayTopOffset
                                                              : top + height - kOverlayHeight - kOverlayBottomGap;
  return std::make_pair(x, y);
}

void OverlayHideSchedule::hide_later(std::function<void()> hide) {
  // Noted now, not when the job runs: if the counter is 5 here and a show makes it 6, the job
  // finds a difference and does nothing.
  const std::uint64_t asked_at = generation_->load();
  schedule_(kOverlayHideDelay, [generation = generation_, asked_at, hide = std::move(hide)] {
    if (generation->load() == asked_at) hide();
  });
}

}  // namespace velmar::dictation
