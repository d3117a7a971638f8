/*
 * Checks the window decisions at startup and on a close request as tables of inputs and outcomes:
 * whether the main window is shown, how it is configured, and whether closing it hides it or
 * quits. They share one rule, that the window may be out of sight only while a tray icon can bring
 * it back. The last test covers when onboarding is forced, the kind of condition that can show the
 * window despite a request to start hidden.
 */
#include "app/main_window.h"

#include <gtest/gtest.h>

namespace {

using velmar::StartupFlags;
using velmar::StartupSettings;

TEST(StartVisibility, FollowsTheTrayAndTheStartHiddenRequests) {
  enum Hidden { Neither, Flag, Setting, Both };
  // The window stays hidden only when the tray icon is on, no_tray and forced are both false, and
  // at least one of the flag and the setting asks for it. Changing any one of these shows it, as
  // the rows with a single difference prove.
  const struct {
    bool show_tray_icon;
    Hidden hidden;
    bool no_tray;
    bool forced;
    bool shown;
  } rows[] = {
      {false, Both, false, false, true},    {false, Neither, false, false, true}, {true, Neither, false, false, true},
      {true, Neither, true, true, true},    {true, Flag, true, false, true},      {true, Setting, true, false, true},
      {true, Flag, false, true, true},      {true, Setting, false, true, true},   {true, Flag, false, false, false},
      {true, Setting, false, false, false}, {true, Both, false, false, false},
  };
  for (const auto& r : rows) {
    StartupSettings settings;
    settings.show_tray_icon = r.show_tray_icon;
    settings.start_hidden = r.hidden == Setting || r.hidden == Both;
    StartupFlags flags;
    flags.start_hidden = r.hidden == Flag || r.hidden == Both;
    flags.no_tray = r.no_tray;
    EXPECT_EQ(velmar::should_show_main_window_at_start(settings, flags, r.forced), r.shown)
        << "tray " << r.show_tray_icon << " hidden " << r.hidden << " no_tray " << r.no_tray << " forced " << r.forced;
  }
}

TEST(StartVisibility, MainWindowIsFixedCentredAndHidden) {
  velmar::PathEnvironment env;
  auto config = velmar::main_window_config(env);
  EXPECT_EQ(config.label, "main");
  EXPECT_EQ(config.title, "Velmar");
  EXPECT_EQ(config.width, 560);
  EXPECT_EQ(config.height, 640);
  EXPECT_FALSE(config.resizable);
  EXPECT_FALSE(config.visible);
  EXPECT_TRUE(config.centered);
  EXPECT_FALSE(config.data_dir.has_value());
  // The webview's data directory is set only for a portable root, as its "webview" subfolder;
  // without one it stays empty, as checked above.
  env.portable_root = "/portable/Data";
  EXPECT_EQ(velmar::main_window_config(env).data_dir, std::filesystem::path("/portable/Data/webview"));
}

TEST(CloseRequest, HidesOnlyWhileATrayCanBringTheWindowBack) {
  using velmar::CloseOutcome;
  // QuitWithoutTray is kept for a tray that is wanted but has no host. A tray turned off by the
  // setting or by no_tray gives plain Quit, even when the host is missing too, as in the last row.
  const struct {
    bool show_tray_icon;
    bool no_tray;
    bool tray_host;
    CloseOutcome outcome;
  } rows[] = {
      {true, false, true, CloseOutcome::Hide},  {true, false, false, CloseOutcome::QuitWithoutTray},
      {true, true, true, CloseOutcome::Quit},   {false, false, true, CloseOutcome::Quit},
      {false, true, false, CloseOutcome::Quit},
  };
  for (const auto& r : rows)
    EXPECT_EQ(velmar::close_outcome(r.show_tray_icon, r.no_tray, r.tray_host), r.outcome)
        << "tray " << r.show_tray_icon << " no_tray " << r.no_tray << " host " << r.tray_host;
}

TEST(OnboardingForced, NeedsADownloadedModelAndADenial) {
  using Values = std::vector<std::optional<std::string>>;
  // A denial is the whole word "Deny" in any case: "DENY" counts, but "denied" and "Deny " with
  // its trailing space do not. One denial among the three values is enough.
  const struct {
    bool downloaded;
    Values values;
    bool forced;
  } rows[] = {
      {false, {"Deny", "Deny", "Deny"}, false},      {true, {std::nullopt, std::nullopt, std::nullopt}, false},
      {true, {"Allow", "allow", "Prompt"}, false},   {true, {std::nullopt, std::nullopt, "Deny"}, true},
      {true, {"DENY", "Allow", std::nullopt}, true}, {true, {"denied", "Deny ", std::nullopt}, false},
  };
  for (const auto& r : rows) {
    // Counts the calls to show that a denial does not end the loop early: the row starting with
    // "DENY" still reads all 3 values.
    int reads = 0;
    bool forced = velmar::onboarding_forced(r.downloaded, 3, [&](int i) {
      ++reads;
      return r.values[static_cast<size_t>(i)];
    });
    EXPECT_EQ(forced, r.forced);
    EXPECT_EQ(reads, r.downloaded ? 3 : 0) << "all locations are read, and none without a model";
  }
}

}  // namespace
