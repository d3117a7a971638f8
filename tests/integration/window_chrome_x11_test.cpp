// The window chrome's colours on a real GTK window holding a WebKit web view, on the session's display.
#include "app/window_chrome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace velmar {
namespace {

shellkit::Rgba to_rgba(const GdkRGBA& c) {
  // Rounding to nearest matters: 142/255 times 255 can land just under 142, and truncation would
  // then give 141.
  auto byte = [](double v) { return static_cast<std::uint8_t>(std::lround(v * 255)); };
  return {byte(c.red), byte(c.green), byte(c.blue), byte(c.alpha)};
}

class WindowChromeTest : public ::testing::Test {
 protected:
  // Runs before the first fixture is constructed, which matters because the constructor already
  // creates widgets and GTK must be initialised by then.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  WindowChromeTest() {
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    gtk_widget_show_all(win);
    window = std::make_unique<shellkit::WebWindow>("main", GTK_WINDOW(win), view, content);
    // The view took its own reference to the manager when it was built with it, so this drops only
    // the one from webkit_user_content_manager_new.
    g_object_unref(content);
  }

  // Reads the colour GTK computes from the CSS in force for the window's current state, so it
  // shows what the style really resolves to, not what was last asked for. GTK hands back an
  // allocated copy that must be freed here.
  shellkit::Rgba window_background() const {
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window->gtk_window()));
    GdkRGBA* colour = nullptr;
    gtk_style_context_get(style, gtk_style_context_get_state(style), "background-color", &colour, nullptr);
    auto rgba = colour ? to_rgba(*colour) : shellkit::Rgba{};
    if (colour) gdk_rgba_free(colour);
    return rgba;
  }

  shellkit::Rgba view_background() const {
    GdkRGBA colour{};
    webkit_web_view_get_background_color(window->web_view(), &colour);
    return to_rgba(colour);
  }

  std::unique_ptr<shellkit::WebWindow> window;
};

TEST_F(WindowChromeTest, WindowAndWebViewTakeTheSurfaceColour) {
  const shellkit::Rgba home{142, 200, 234, 255}, standard{255, 255, 255, 255};
  // Again and again, as the page asks on every focus change: the same values each time.
  const std::pair<const char*, shellkit::Rgba> rows[] = {
      {"home", home}, {"standard", standard}, {"home", home}, {"home", home}, {"standard", standard}};
  // The rows switch both ways between the surfaces and also ask for home twice running, so a
  // repeated request must leave the colour alone.
  for (const auto& [surface, colour] : rows) {
    sync_window_chrome(*window, window_chrome_surface(surface));
    EXPECT_EQ(window_background(), colour) << surface;
    EXPECT_EQ(view_background(), colour) << surface;
  }
}

TEST_F(WindowChromeTest, AWindowGoneIsOnlyLogged) {
  // The GTK window goes first, then the wrapper is told. The wrapper object itself lives on, so
  // the sync below has to return normally, and the false from set_background_color is how a caller
  // learns the window is gone.
  gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
  window->mark_destroyed();
  sync_window_chrome(*window, WindowChromeSurface::Home);
  EXPECT_FALSE(window->set_background_color({1, 2, 3, 255}));
}

}  // namespace
}  // namespace velmar
