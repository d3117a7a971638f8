#pragma once
// The recording overlay as the dictation flow drives it: placed on the monitor under the pointer, shown
// without taking the focus, told which stage to draw, and hidden a moment after the page has faded; every
// change of activity is announced to all pages.
#include <memory>

#include "dictation/outputs.h"
#include "dictation/overlay_placement.h"
#include "shellkit/shell.h"

namespace velmar {

class AppOverlayControl final : public dictation::OverlayControl {
 public:
  explicit AppOverlayControl(shellkit::Shell& shell);

  void show_recording_overlay() override { show("recording"); }
  void show_transcribing_overlay() override { show("transcribing"); }
  void show_processing_overlay() override { show("processing"); }
  void hide_recording_overlay() override;
  // Moves the overlay to the place the stored setting gives (after the setting changed); from any thread.
  void update_overlay_position();

 private:
  void show(const char* state);
  shellkit::Shell& shell_;
  dictation::OverlayHideSchedule hides_;
};

}  // namespace velmar
