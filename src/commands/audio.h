#pragma once
// The audio commands whose bodies need no microphone or output stream: the microphone mode and device
// choices as stored settings, the consent status, the custom sounds, the typing tools and the window chrome.
#include "commands/command_context.h"

namespace velmar::commands {

Answer get_available_typing_tools(CommandContext&, const Args&);
Answer sync_window_chrome_command(CommandContext&, const Args&);
Answer update_microphone_mode(CommandContext&, const Args&);
Answer get_microphone_mode(CommandContext&, const Args&);
Answer get_windows_microphone_permission_status(CommandContext&, const Args&);
Answer set_selected_microphone(CommandContext&, const Args&);
Answer get_selected_microphone(CommandContext&, const Args&);
Answer set_selected_output_device(CommandContext&, const Args&);
Answer get_selected_output_device(CommandContext&, const Args&);
Answer check_custom_sounds(CommandContext&, const Args&);
Answer set_clamshell_microphone(CommandContext&, const Args&);
Answer get_clamshell_microphone(CommandContext&, const Args&);

}  // namespace velmar::commands
