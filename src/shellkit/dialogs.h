#pragma once
// Modal message and file dialogs. Main thread only; each returns when the user has answered.
#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace shellkit {

enum class MessageKind { Info, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo };

struct MessageDialogOptions {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::Info;
  MessageButtons buttons = MessageButtons::Ok;
};

// True when the user chose "OK" or "Yes".
bool show_message_dialog(GtkWindow* parent, const MessageDialogOptions& options);

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "wav", "mp3"
};

enum class FileDialogMode { OpenFile, OpenFolder, Save };

struct FileDialogOptions {
  std::string title;
  FileDialogMode mode = FileDialogMode::OpenFile;
  bool multiple = false;
  std::vector<FileFilter> filters;
  std::optional<std::filesystem::path> start_folder;
  std::string file_name;  // suggested name when saving
};

// The chosen paths; empty when the user cancelled.
std::vector<std::filesystem::path> show_file_dialog(GtkWindow* parent, const FileDialogOptions& options);

}  // namespace shellkit
