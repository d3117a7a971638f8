#pragma once
// Clipboard text through GTK. The shell owns what it writes for as long as the process and its main loop
// run, so other programs can paste it. Main thread only.
#include <optional>
#include <string>

namespace shellkit::clipboard {

void write_text(const std::string& text);
// The clipboard's text; absent when it holds none (waits for the owner, running the main loop meanwhile).
std::optional<std::string> read_text();

}  // namespace shellkit::clipboard
