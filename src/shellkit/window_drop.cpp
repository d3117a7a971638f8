/*
 * Reports file drags over a window's web view as events to that window's page. The first motion
 * asks for the dragged data, and its arrival in on_data sends "drag-enter"; further motions send
 * "drag-over", and a drop asks for the data again and ends in "drag-drop". A leave is held back
 * for 50 ms so that a drop can cancel it. The handlers share one DropState, whose flags tell
 * on_data which request is being answered.
 */
#include "shellkit/window_drop.h"

#include <string>
#include <vector>

namespace shellkit {
namespace {

// The label is a copy, but the shell is held by plain pointer and must outlive the view's
// handlers.
struct DropState {
  Shell* shell;
  std::string label;
  bool inside = false;    // a file drag is over the view
  bool dropping = false;  // the data asked for is the drop's
  guint pending_leave = 0;
  gint x = 0, y = 0;
};

bool offers_files(GdkDragContext* context) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  return false;
}

// GTK gives widget coordinates in logical pixels; the page gets them multiplied by the scale
// factor, so (100, 40) at scale 2 is sent as (200, 80).
nlohmann::ordered_json position(GtkWidget* widget, const DropState& s) {
  const int scale = gtk_widget_get_scale_factor(widget);
  return {{"x", s.x * scale}, {"y", s.y * scale}};
}

void emit(DropState& s, const char* event, nlohmann::ordered_json payload) {
  s.shell->emit_to(s.label, event, payload);
}

void cancel_leave(DropState& s) {
  if (s.pending_leave) g_source_remove(s.pending_leave);
  s.pending_leave = 0;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (!offers_files(context)) return FALSE;
  cancel_leave(s);
  s.x = x;
  s.y = y;
  if (!s.inside) {
    s.inside = true;
    s.dropping = false;
    // "drag-enter" carries the paths: it is sent once the data has arrived.
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  } else {
    emit(s, "shellkit://drag-over", {{"position", position(widget, s)}});
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

// GTK sends "drag-leave" also right before "drag-drop": the leave counts only when no drop follows.
void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (!s.inside) return;
  cancel_leave(s);
  // `inside` stays true until the timer fires. on_data ignores data while it is false, so clearing
  // it here would lose a drop that follows the leave.
  s.pending_leave = g_timeout_add(
      50,
      [](gpointer p) -> gboolean {
        auto& state = *static_cast<DropState*>(p);
        // The source ends with this call, so its id is cleared; otherwise cancel_leave would later
        // try to remove a source that no longer exists.
        state.pending_leave = 0;
        state.inside = false;
        emit(state, "shellkit://drag-leave", nullptr);
        return G_SOURCE_REMOVE;
      },
      &s);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  if (!offers_files(context)) return FALSE;
  cancel_leave(s);
  s.x = x;
  s.y = y;
  s.dropping = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto& s = *static_cast<DropState*>(data);
  // Data that belongs to no file drag tracked here passes on to the view's other handlers.
  if (!s.inside) return;
  // The page gets the drop as the window's event, never as a navigation to the file.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  nlohmann::ordered_json paths = nlohmann::ordered_json::array();
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** u = uris; *u; ++u) {
      // An address that does not name a local file yields null and is skipped, so the list of
      // paths can be empty.
      if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.push_back(std::string(file));
        g_free(file);
      }
    }
    g_strfreev(uris);
  }
  if (s.dropping) {
    s.inside = false;
    s.dropping = false;
    emit(s, "shellkit://drag-drop", {{"paths", paths}, {"position", position(widget, s)}});
    // TRUE reports success to the drag's source; FALSE tells it not to delete the original data.
    gtk_drag_finish(context, TRUE, FALSE, time);
  } else {
    emit(s, "shellkit://drag-enter", {{"paths", paths}, {"position", position(widget, s)}});
  }
}

void free_state(gpointer data, GClosure*) {
  auto* s = static_cast<DropState*>(data);
  // A waiting timer holds a pointer to this state, so it has to be removed before the state is
  // deleted.
  cancel_leave(*s);
  delete s;
}

}  // namespace

void enable_window_drop(Shell& shell, WebWindow& window) {
  auto* state = new DropState{&shell, window.label()};
  GtkWidget* view = GTK_WIDGET(window.web_view());
  // One state shared by the four handlers; the last handler's closure frees it with the view.
  g_signal_connect(view, "drag-motion", G_CALLBACK(&on_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(&on_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(&on_drop), state);
  g_signal_connect_data(view, "drag-data-received", G_CALLBACK(&on_data), state, &free_state, GConnectFlags(0));
}

}  // namespace shellkit
