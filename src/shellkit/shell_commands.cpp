/*
 * Carries out the built-in commands a page sends over the bridge and answers through `reply`.
 * `run_shell_command` looks the name up in a table of operations and replies before it returns;
 * the two dialog commands are posted to the main loop and reply once the user has chosen. An
 * operation checks the arguments it requires first, then the permission scope where one applies,
 * and only then acts. The first error ends it and goes back to the page as text.
 */
#include "shellkit/shell_commands.h"

#include "shellkit/clipboard.h"
#include "shellkit/dialogs.h"
#include "shellkit/main_thread.h"
#include "shellkit/opener.h"

#include <fstream>
#include <iterator>
#include <map>

namespace shellkit {
namespace {

using Json = nlohmann::json;
using Answer = base::Result<nlohmann::ordered_json>;

Answer ok_null() { return nlohmann::ordered_json(nullptr); }

// A key with the wrong type fails like a missing one: `url` given as 5 yields the `missing
// required key url` text.
base::Result<std::string> string_arg(const web::BridgeCall& call, const char* key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || !it->is_string())
    return base::err(std::string("invalid args `") + key + "` for command `" + call.cmd + "`: command " + call.cmd +
                     " missing required key " + key);
  return it->get<std::string>();
}

// The dialog options come as {"options": {...}} or as the arguments themselves.
const Json& dialog_options(const web::BridgeCall& call) {
  auto it = call.args.find("options");
  return it != call.args.end() && it->is_object() ? *it : call.args;
}

// Answers null when the user cancels, one path as a string, or an array when `multiple` is set,
// even for a single choice: `["/a/x.wav"]`.
nlohmann::ordered_json open_dialog(GtkWindow* parent, const Json& options) {
  FileDialogOptions o;
  o.title = options.value("title", "");
  o.multiple = options.value("multiple", false);
  if (options.value("directory", false)) o.mode = FileDialogMode::OpenFolder;
  for (const auto& f : options.value("filters", Json::array())) {
    if (!f.is_object()) continue;
    FileFilter filter{f.value("name", ""), {}};
    for (const auto& ext : f.value("extensions", Json::array()))
      if (ext.is_string()) filter.extensions.push_back(ext.get<std::string>());
    o.filters.push_back(std::move(filter));
  }
  auto chosen = show_file_dialog(parent, o);
  if (chosen.empty()) return nullptr;
  if (!o.multiple) return chosen.front().string();
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& p : chosen) list.push_back(p.string());
  return list;
}

nlohmann::ordered_json message_dialog(GtkWindow* parent, const Json& options) {
  MessageDialogOptions o;
  o.title = options.value("title", "");
  o.message = options.value("message", "");
  // An unknown kind is shown as info.
  std::string kind = options.value("kind", "info");
  o.kind = kind == "warning" ? MessageKind::Warning : kind == "error" ? MessageKind::Error : MessageKind::Info;
  // Checked by hand because `value` throws when the key holds another type; buttons given as an
  // object thus fall back to Ok.
  std::string buttons =
      options.contains("buttons") && options["buttons"].is_string() ? options["buttons"].get<std::string>() : "Ok";
  o.buttons = buttons == "YesNo"      ? MessageButtons::YesNo
              : buttons == "OkCancel" ? MessageButtons::OkCancel
                                      : MessageButtons::Ok;
  bool yes = show_message_dialog(parent, o);
  switch (o.buttons) {
    case MessageButtons::YesNo:
      return yes ? "Yes" : "No";
    case MessageButtons::OkCancel:
      return yes ? "Ok" : "Cancel";
    // With only one button the answer is `Ok` however the dialog was closed.
    case MessageButtons::Ok:
      break;
  }
  return "Ok";
}

Answer read_file(ShellCommandContext& ctx, const web::BridgeCall& call) {
  auto path = string_arg(call, "path");
  if (!path) return base::err(path.error());
  std::filesystem::path p(path.value());
  // Checked before the open, so a path out of scope gets the scope error and is not read.
  if (auto allowed = web::check_fs_scope(ctx.app.permissions, p, ctx.resource_dir, ctx.app_data_dir); !allowed)
    return base::err(allowed.error());
  std::ifstream in(p, std::ios::binary);
  if (!in) return base::err("failed to open file at path: " + p.string());
  // Each byte becomes a number in a JSON array, so a file holding `AB` answers [65,66]; the
  // unsigned type keeps byte 0xFF at 255 instead of -1.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return nlohmann::ordered_json(bytes);
}

// No pointer event comes with the command, so the position is asked from the default seat's
// pointer, in screen coordinates, and GDK_CURRENT_TIME stands in for the event's time.
Answer start_dragging(WebWindow& window) {
  GtkWindow* win = window.gtk_window();
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(win, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
  return ok_null();
}

// A window of fixed size that is not maximized is left as it is, and the page still gets success.
Answer toggle_maximize(WebWindow& window) {
  GtkWindow* win = window.gtk_window();
  if (gtk_window_is_maximized(win))
    gtk_window_unmaximize(win);
  else if (gtk_window_get_resizable(win))
    gtk_window_maximize(win);
  return ok_null();
}

// Operations that answer at once.
using Operation = Answer (*)(ShellCommandContext&, const web::BridgeCall&);

// Built on the first call and shared from then on. The lambdas capture nothing, as the table
// stores plain function pointers; state comes in through the context.
const std::map<std::string, Operation, std::less<>>& operations() {
  static const std::map<std::string, Operation, std::less<>> table = {
      {"shellkit:event.listen",
       [](ShellCommandContext& ctx, const web::BridgeCall& call) -> Answer {
         auto id = ctx.window.listeners().listen(call.args);
         if (!id) return base::err(id.error());
         return nlohmann::ordered_json(id.value());
       }},
      {"shellkit:event.unlisten",
       [](ShellCommandContext& ctx, const web::BridgeCall& call) -> Answer {
         if (auto done = ctx.window.listeners().unlisten(call.args); !done) return base::err(done.error());
         return ok_null();
       }},
      {"shellkit:app.version",
       [](ShellCommandContext& ctx, const web::BridgeCall&) -> Answer {
         return nlohmann::ordered_json(ctx.app.config.version);
       }},
      {"shellkit:opener.open_url",
       [](ShellCommandContext& ctx, const web::BridgeCall& call) -> Answer {
         auto url = string_arg(call, "url");
         if (!url) return base::err(url.error());
         if (auto allowed = web::check_opener_scope(ctx.app.permissions, url.value()); !allowed)
           return base::err(allowed.error());
         if (auto opened = opener::open_url(url.value()); !opened) return base::err(opened.error());
         return ok_null();
       }},
      {"shellkit:clipboard.write_text",
       [](ShellCommandContext&, const web::BridgeCall& call) -> Answer {
         auto text = string_arg(call, "text");
         if (!text) return base::err(text.error());
         clipboard::write_text(text.value());
         return ok_null();
       }},
      {"shellkit:window.start_dragging",
       [](ShellCommandContext& ctx, const web::BridgeCall&) { return start_dragging(ctx.window); }},
      {"shellkit:window.toggle_maximize",
       [](ShellCommandContext& ctx, const web::BridgeCall&) { return toggle_maximize(ctx.window); }},
      {"shellkit:window.hide",
       [](ShellCommandContext& ctx, const web::BridgeCall& call) -> Answer {
         // Without a `label` the calling page's own window is hidden.
         WebWindow* target = ctx.shell.window(call.args.value("label", ctx.window.label()));
         if (!target) return base::err("window not found");
         if (auto hidden = target->hide(); !hidden) return base::err(hidden.error());
         return ok_null();
       }},
      {"shellkit:fs.read_file", &read_file},
  };
  return table;
}

}  // namespace

void run_shell_command(ShellCommandContext& ctx, const web::BridgeCall& call, BridgeReply reply) {
  // Captures `reply` by reference, so it may be used only before this function returns; the posted
  // dialog takes a copy.
  auto send = [&reply](Answer answer) {
    if (answer)
      reply(true, std::move(answer).value());
    else
      reply(false, answer.error());
  };
  if (auto op = operations().find(call.cmd); op != operations().end()) return send(op->second(ctx, call));

  // Modal dialogs run their own loop: they start after the message handler has returned.
  const bool open = call.cmd == "shellkit:dialog.open";
  if (open || call.cmd == "shellkit:dialog.message") {
    // The context and call may be gone by the time this runs, so it holds copies of what it needs
    // from them. The window is found again by label; if closed meanwhile, the dialog opens without
    // a parent.
    post_to_main([&shell = ctx.shell, label = ctx.window.label(), options = dialog_options(call), open, reply] {
      WebWindow* parent = shell.window(label);
      GtkWindow* gtk_parent = parent ? parent->gtk_window() : nullptr;
      reply(true, open ? open_dialog(gtk_parent, options) : message_dialog(gtk_parent, options));
    });
    return;
  }
  reply(false, command_not_found(call.cmd));
}

}  // namespace shellkit
