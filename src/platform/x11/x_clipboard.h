#pragma once
// The CLIPBOARD selection, owned by a thread of our own on a connection of its own: whatever the thread
// that pastes is doing (waiting for the paste delay, holding keys), the target application's request for
// the new text is answered. Reading takes a short-lived connection and bounded time, so an owner that does
// not answer costs at most the time limit.
#include "platform/clipboard.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace platform::x11 {

struct ClipboardLimits {
  std::chrono::milliseconds read_timeout{1000};  // for the whole read, every form included
  std::size_t max_items = 32;
  std::size_t max_total_bytes = 8 * 1024 * 1024;
};

class XClipboard final : public Clipboard {
 public:
  // `display`: absent for $DISPLAY.
  static base::Result<std::unique_ptr<XClipboard>> open(const std::optional<std::string>& display = {},
                                                        ClipboardLimits limits = {});
  ~XClipboard() override;

  base::Result<ClipboardSnapshot> read() override;
  base::Status write_text(const std::string& text) override;
  base::Status restore(const ClipboardSnapshot& snapshot) override;

 private:
  struct Owner;
  XClipboard(std::optional<std::string> display, ClipboardLimits limits, std::unique_ptr<Owner> owner);
  base::Status own(ClipboardSnapshot contents);

  std::optional<std::string> display_;
  ClipboardLimits limits_;
  std::unique_ptr<Owner> owner_;
};

// The forms a text is offered in.
ClipboardSnapshot text_snapshot(const std::string& text);

}  // namespace platform::x11
