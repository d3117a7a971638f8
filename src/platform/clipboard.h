#pragma once
// The system clipboard as the paste uses it: what it offers now (every form of it, within bounds), putting
// text on it, and putting an earlier content back.
#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One form the clipboard offered, as the owner gave it.
struct ClipboardItem {
  std::string target;  // e.g. "UTF8_STRING", "image/png"
  std::string type;    // the property type the owner answered with
  int format = 8;      // 8, 16 or 32 bits per item
  std::string data;    // the property's items as the window system hands them over
  std::size_t item_count = 0;
};

struct ClipboardSnapshot {
  std::vector<ClipboardItem> items;  // empty: the clipboard was empty or could not be read
  // The text form, when one was offered.
  std::optional<std::string> text() const;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual base::Result<ClipboardSnapshot> read() = 0;
  virtual base::Status write_text(const std::string& text) = 0;
  // Offers the saved forms again; an empty snapshot leaves an empty text.
  virtual base::Status restore(const ClipboardSnapshot& snapshot) = 0;
};

}  // namespace platform
