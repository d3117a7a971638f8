/*
 * Writes and reads plain text on the desktop's CLIPBOARD selection through GTK.
 */
#include "shellkit/clipboard.h"

#include <gtk/gtk.h>

namespace shellkit::clipboard {

void write_text(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  // Asks a clipboard manager, where one runs, to keep the text after this process ends.
  gtk_clipboard_store(clipboard);
}

std::optional<std::string> read_text() {
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (!text) return std::nullopt;
  std::string out = text;
  g_free(text);
  return out;
}

}  // namespace shellkit::clipboard
