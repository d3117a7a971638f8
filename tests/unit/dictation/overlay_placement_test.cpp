/*
 * Checks two parts of the overlay: where it is placed and when it is hidden. Placement is tested
 * as a table of monitors and pointer positions with the expected top-left corner. Hiding is tested
 * with a scheduler that collects its jobs, so a test decides when the delay is over and can let a
 * new show come in between.
 */
#include "dictation/overlay_placement.h"

#include <gtest/gtest.h>

namespace velmar::dictation {
namespace {

using settings::OverlayPosition;
using Pointer = std::optional<std::pair<std::int32_t, std::int32_t>>;

TEST(OverlayPosition, CentredOnTheMonitorUnderThePointer) {
  // On full HD the overlay's x is (1920 - 228) / 2 = 846 and its y 1080 - 84 = 996 at the bottom,
  // or 4 at the top. With scale 2, 2880 by 1800 counts as 1440 by 900, which gives 606 and 816.
  const MonitorRect full_hd{0, 0, 1920, 1080, 1.0};
  const MonitorRect retina{0, 0, 2880, 1800, 2.0};
  // Right of the full-HD monitor, at 150 %: logically 1280.. wide 1706.67, physically 1920..4480.
  const MonitorRect scaled{1920, 0, 2560, 1440, 1.5};
  struct Case {
    const char* what;
    std::vector<MonitorRect> monitors;
    // The pointer and the monitor rectangles are in physical pixels, the expected result in
    // logical ones. Pointer x 1500 shows the difference: it lies left of 1920 and so on the
    // full-HD monitor, although the scaled monitor logically begins at 1280.
    Pointer pointer;
    OverlayPosition position;
    std::optional<std::pair<double, double>> expected;
  };
  // The fallback monitor is the one at (0, 0), wherever it stands in the list. If no monitor lies
  // there and the pointer is on none, there is no position at all.
  const std::vector<Case> cases = {
      {"bottom of a full-HD monitor", {full_hd}, std::pair{100, 100}, OverlayPosition::Bottom, std::pair{846.0, 996.0}},
      {"top of a full-HD monitor", {full_hd}, std::pair{100, 100}, OverlayPosition::Top, std::pair{846.0, 4.0}},
      {"none places like bottom", {full_hd}, std::pair{100, 100}, OverlayPosition::None, std::pair{846.0, 996.0}},
      {"scale 2", {retina}, std::pair{10, 10}, OverlayPosition::Bottom, std::pair{606.0, 816.0}},
      {"no pointer: the primary monitor",
       {scaled, full_hd},
       std::nullopt,
       OverlayPosition::Bottom,
       std::pair{846.0, 996.0}},
      {"pointer far right on the scaled monitor",
       {full_hd, scaled},
       std::pair{3500, 100},
       OverlayPosition::Bottom,
       std::pair{(2560 / 1.5 - 228) * 0.5 + 1280, 960.0 - 84}},
      {"pointer on the primary while the scaled monitor comes first",
       {scaled, full_hd},
       std::pair{1500, 100},
       OverlayPosition::Top,
       std::pair{846.0, 4.0}},
      {"pointer off every monitor: the primary",
       {full_hd, scaled},
       std::pair{-50, 5000},
       OverlayPosition::Top,
       std::pair{846.0, 4.0}},
      {"no monitor at (0, 0)", {scaled}, std::pair{-50, 5000}, OverlayPosition::Top, std::nullopt},
      {"no monitors", {}, std::pair{0, 0}, OverlayPosition::Top, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = compute_overlay_position(c.pointer, c.monitors, c.position);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    if (!got) continue;
    EXPECT_DOUBLE_EQ(got->first, c.expected->first) << c.what;
    EXPECT_DOUBLE_EQ(got->second, c.expected->second) << c.what;
  }
}

// Stands in for a timer: it keeps each job with its delay and runs nothing until told to. The
// function it hands out points back to this object, which must outlive every call to it.
struct ManualScheduler {
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> jobs;
  OverlayHideSchedule::Scheduler scheduler() {
    return [this](std::chrono::milliseconds delay, std::function<void()> job) { jobs.emplace_back(delay, job); };
  }
  void run_all() {
    // The list is emptied before the first job runs, so a job that schedules another one cannot
    // change the list being walked.
    for (auto& [delay, job] : std::exchange(jobs, {})) job();
  }
};

// A hide counts only if no show has come since it was scheduled; otherwise the late job of one
// dictation would remove the overlay of the next.
TEST(OverlayHide, AHideScheduledBeforeANewShowLeavesTheNewOverlayVisible) {
  ManualScheduler clock;
  OverlayHideSchedule schedule(clock.scheduler());
  int hides = 0;
  schedule.shown();
  schedule.hide_later([&] { ++hides; });
  ASSERT_EQ(clock.jobs.size(), 1u);
  EXPECT_EQ(clock.jobs[0].first, std::chrono::milliseconds(300));
  EXPECT_EQ(hides, 0);  // not at once: the page fades first
  schedule.shown();     // the next dictation starts within the delay
  clock.run_all();
  EXPECT_EQ(hides, 0);

  schedule.hide_later([&] { ++hides; });
  clock.run_all();
  EXPECT_EQ(hides, 1);
  // Two hides without a show in between both go through (hiding twice is harmless).
  schedule.hide_later([&] { ++hides; });
  schedule.hide_later([&] { ++hides; });
  clock.run_all();
  // One hide from before plus the two just scheduled: neither cancels the other, since only a show
  // makes a pending hide void.
  EXPECT_EQ(hides, 3);
}

// The job must not reach back into the schedule, which is gone by the time it runs. It also shows
// that a hide needs no earlier show to go through.
TEST(OverlayHide, APendingHideOutlivesItsSchedule) {
  ManualScheduler clock;
  int hides = 0;
  {
    OverlayHideSchedule schedule(clock.scheduler());
    schedule.hide_later([&] { ++hides; });
  }
  clock.run_all();
  EXPECT_EQ(hides, 1);
}

}  // namespace
}  // namespace velmar::dictation
