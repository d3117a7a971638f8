/*
 * Turns option records into GTK dialogs, runs each one modally and reduces the outcome to a plain
 * value: a yes or no for messages, a list of paths for files. Both functions build, run and
 * release their dialog within the one call. The nested main loop keeps dispatching other events
 * while the user decides, so callers can be re-entered before the answer arrives.
 */
#include "shellkit/dialogs.h"

namespace shellkit {

bool show_message_dialog(GtkWindow* parent, const MessageDialogOptions& options) {
  GtkMessageType type = options.kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                        : options.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                               : GTK_MESSAGE_INFO;
  GtkButtonsType buttons = options.buttons == MessageButtons::OkCancel ? GTK_BUTTONS_OK_CANCEL
                           : options.buttons == MessageButtons::YesNo  ? GTK_BUTTONS_YES_NO
                                                                       : GTK_BUTTONS_OK;
  // The message goes in as an argument, never as a format string.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, buttons, "%s", options.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Closing the window gives another response code and so counts as a refusal, even in a dialog
  // whose sole button is OK.
  return answer == GTK_RESPONSE_OK || answer == GTK_RESPONSE_YES;
}

std::vector<std::filesystem::path> show_file_dialog(GtkWindow* parent, const FileDialogOptions& options) {
  GtkFileChooserAction action = options.mode == FileDialogMode::Save         ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : options.mode == FileDialogMode::OpenFolder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                             : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(options.title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // GTK allows no multiple selection in save mode, so the flag is ignored there.
  gtk_file_chooser_set_select_multiple(chooser, options.multiple && options.mode != FileDialogMode::Save);
  if (options.mode == FileDialogMode::Save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!options.file_name.empty()) gtk_file_chooser_set_current_name(chooser, options.file_name.c_str());
  }
  if (options.start_folder) gtk_file_chooser_set_current_folder(chooser, options.start_folder->c_str());
  for (const auto& filter : options.filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    for (const auto& ext : filter.extensions) {
      std::string pattern = "*." + ext;
      gtk_file_filter_add_pattern(f, pattern.c_str());
    }
    // The chooser takes over the floating reference of the new filter, so no unref follows.
    gtk_file_chooser_add_filter(chooser, f);
  }
  std::vector<std::filesystem::path> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    // The caller owns both the list and its strings, so each name is freed once copied into a
    // path, and the list nodes after the loop.
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* it = files; it; it = it->next) {
      chosen.emplace_back(static_cast<char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(files);
  }
  g_object_unref(dialog);
  return chosen;
}

}  // namespace shellkit
