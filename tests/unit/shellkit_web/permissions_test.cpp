/*
 * Checks the permission table of the web shell layer row by row: which page calls are dispatched,
 * run as shell commands or refused, which file paths are in scope, and which addresses may be
 * opened. Most tests build a fresh table with build_permission_table and pass it to a deciding
 * function along with plain strings, so no window or page is needed. Refusals are compared down to
 * their text, which repeats the rejected command, path or address unchanged.
 */
#include "shellkit/web/permissions.h"

#include <gtest/gtest.h>

using namespace shellkit::web;
using Kind = PageCallDecision::Kind;

namespace {
// Both pages live under the same scheme and host. The rows below that differ in scheme, host or
// port are the ones treated as foreign.
constexpr const char* kMainUrl = "velmar://localhost/";
constexpr const char* kOverlayUrl = "velmar://localhost/src/overlay/index.html";
}  // namespace

TEST(PageCalls, DecisionsByWindowAndOrigin) {
  const auto table = build_permission_table();
  struct Row {
    const char* command;
    const char* window;
    const char* url;
    Kind kind;
  };
  const Row rows[] = {
      // Application commands reach the dispatcher from both windows, including ones the overlay never uses.
      {"is_portable", "main", kMainUrl, Kind::Dispatch},
      {"get_app_settings", "recording_overlay", kOverlayUrl, Kind::Dispatch},
      // What the main page uses.
      {"shellkit:clipboard.write_text", "main", kMainUrl, Kind::ShellCommand},
      {"shellkit:app.version", "main", kMainUrl, Kind::ShellCommand},
      {"shellkit:dialog.open", "main", kMainUrl, Kind::ShellCommand},
      {"shellkit:dialog.message", "main", kMainUrl, Kind::ShellCommand},
      {"shellkit:opener.open_url", "main", kMainUrl, Kind::ShellCommand},
      {"shellkit:window.start_dragging", "main", kMainUrl, Kind::ShellCommand},
      {"shellkit:window.toggle_maximize", "main", kMainUrl, Kind::ShellCommand},
      {"shellkit:fs.read_file", "main", kMainUrl, Kind::ShellCommand},
      {"shellkit:event.listen", "main", kMainUrl, Kind::ShellCommand},
      // The overlay only listens.
      {"shellkit:event.listen", "recording_overlay", kOverlayUrl, Kind::ShellCommand},
      {"shellkit:event.unlisten", "recording_overlay", kOverlayUrl, Kind::ShellCommand},
      {"shellkit:clipboard.write_text", "recording_overlay", kOverlayUrl, Kind::Refuse},
      {"shellkit:dialog.open", "recording_overlay", kOverlayUrl, Kind::Refuse},
      {"shellkit:fs.read_file", "recording_overlay", kOverlayUrl, Kind::Refuse},
      {"shellkit:app.version", "recording_overlay", kOverlayUrl, Kind::Refuse},
      // Nobody emits, runs processes, updates, uses the store or shows/hides/closes/focuses windows.
      {"shellkit:event.emit", "main", kMainUrl, Kind::Refuse},
      {"shellkit:process.restart", "main", kMainUrl, Kind::Refuse},
      {"shellkit:updater.check", "main", kMainUrl, Kind::Refuse},
      {"shellkit:updater.download_and_install", "main", kMainUrl, Kind::Refuse},
      {"shellkit:store.set", "main", kMainUrl, Kind::Refuse},
      {"shellkit:window.hide", "main", kMainUrl, Kind::Refuse},
      {"shellkit:window.close", "main", kMainUrl, Kind::Refuse},
      {"shellkit:window.set_focus", "recording_overlay", kOverlayUrl, Kind::Refuse},
      {"shellkit:clipboard.read_text", "main", kMainUrl, Kind::Refuse},
      // A window of another label gets no shell command.
      {"shellkit:event.listen", "settings", kMainUrl, Kind::Refuse},
      // A navigated or foreign page may call nothing, not even application commands.
      {"is_portable", "main", "https://example.com/", Kind::Refuse},
      {"shellkit:event.listen", "main", "http://localhost:1420/", Kind::Refuse},
      {"is_portable", "main", "velmar://localhost.evil.com/", Kind::Refuse},
      {"is_portable", "main", "about:blank", Kind::Refuse},
  };
  for (const auto& row : rows) {
    auto d = decide_page_call(table, row.command, row.window, row.url);
    EXPECT_EQ(d.kind, row.kind) << row.command << " from " << row.window << " at " << row.url;
    if (row.kind == Kind::Refuse) {
      // The refusal names the command alone, not the window or origin, so the same text is
      // expected whatever the cause.
      EXPECT_EQ(d.refusal, std::string("Command ") + row.command + " not allowed by ACL");
    } else {
      EXPECT_TRUE(d.refusal.empty());
    }
  }
}

TEST(PageCalls, ResolveAccessMatchesOriginAndLabel) {
  const auto table = build_permission_table();
  // The third argument is empty here and "main" below. An empty one does not stop the window label
  // from matching.
  EXPECT_TRUE(table.resolve_access("shellkit:event.listen", "recording_overlay", "", Origin::Local));
  // Same command and a matching label, yet refused: a remote origin outweighs the label.
  EXPECT_FALSE(table.resolve_access("shellkit:event.listen", "main", "main", Origin::Remote));
  EXPECT_FALSE(table.resolve_access("is_portable", "main", "main", Origin::Local));  // never looked up
}

TEST(LabelPatterns, OnlyTheAllowedCharactersParse) {
  EXPECT_TRUE(parse_label_pattern("main"));
  EXPECT_TRUE(parse_label_pattern("recording_overlay"));
  // Neither an empty label nor one with a space yields a pattern.
  EXPECT_FALSE(parse_label_pattern(""));
  EXPECT_FALSE(parse_label_pattern("main window"));
}

TEST(FsScope, ResourceAndDataDirectoriesOnly) {
  const auto table = build_permission_table();
  const std::filesystem::path res = "/opt/velmar/resources", data = "/home/u/.local/share/app.velmar";
  struct Row {
    const char* path;
    bool allowed;
  };
  // Both roots are allowed themselves, as is what lies below them, hidden directories included. In
  // the row with three ".." steps, app.velmar, share and .local are taken away in turn, which
  // leaves /home/u/Documents/letter.txt, outside both roots. The app.velmar-other row shares the
  // leading characters of the data directory but not the directory, so comparing bare string
  // prefixes would wrongly let it in.
  const Row rows[] = {
      {"/home/u/.local/share/app.velmar", true},
      {"/home/u/.local/share/app.velmar/history.db", true},
      {"/home/u/.local/share/app.velmar/recordings/.hidden/a.wav", true},
      {"/opt/velmar/resources", true},
      {"/opt/velmar/resources/models/silero_vad_v4.onnx", true},
      {"/home/u/Documents/letter.txt", false},
      {"/home/u/.local/share/app.velmar/../../../Documents/letter.txt", false},
      {"/home/u/.local/share/app.velmar-other/x", false},
      {"relative/path", false},
  };
  for (const auto& row : rows) {
    auto s = check_fs_scope(table, row.path, res, data);
    EXPECT_EQ(s.ok(), row.allowed) << row.path;
    if (!row.allowed) {
      // The error quotes the path as given, with its ".." steps, and not a resolved form.
      EXPECT_EQ(s.error(), std::string("forbidden path: ") + row.path);
    }
  }
}

TEST(OpenerScope, WebMailAndPhoneAddressesOnly) {
  const auto table = build_permission_table();
  for (auto url : {"mailto:a@b.c", "tel:+123", "https://velmar.app/", "http://x.y/z?q=1"}) {
    EXPECT_TRUE(check_opener_scope(table, url)) << url;
  }
  // The application's own velmar: scheme is refused too: it is valid for pages but not for the
  // opener.
  for (auto url : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "velmar://localhost/"}) {
    auto s = check_opener_scope(table, url);
    // ASSERT ends the test here on an accepted address, because error() below is meaningful just
    // for a failed result.
    ASSERT_FALSE(s) << url;
    EXPECT_EQ(s.error(), std::string("Not allowed to open url ") + url);
  }
}
