#pragma once
// The X11 tests talk to the X server that their session script started. Without one they stop before the
// first test with a message saying so, instead of handing a null display to Xlib. Include it last (Xlib's
// macros).
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>

namespace x_display_required {

class Environment final : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "cannot open the X display \"" << (name ? name : "")
                                << "\": these tests run under the private Xvfb of their session script";
    XCloseDisplay(display);
  }
};

inline ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace x_display_required
