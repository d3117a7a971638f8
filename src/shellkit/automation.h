#pragma once
// Automation mode: WebKitWebDriver may drive the program's own web views. Only when the shell was built
// with `automation`; the driver attaches through WebKit's inspector server (WEBKIT_INSPECTOR_SERVER).
#include "shellkit/shell.h"

#include <string>

namespace shellkit {

// Call before the first window: each new automation session is answered with the window `label`.
void enable_automation(Shell& shell, const std::string& label, const std::string& product, const std::string& version);

}  // namespace shellkit
