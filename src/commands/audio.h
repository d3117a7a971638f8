#pragma once
// The audio commands: the microphone mode and device choices (stored, then applied by the recording
// manager when it is registered), the microphone list, the consent status and privacy page, the custom
// sounds, the recording state and level monitor, the typing tools and the window chrome.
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
Answer open_microphone_privacy_settings(CommandContext&, const Args&);
Answer get_available_microphones(CommandContext&, const Args&);
Answer is_recording(CommandContext&, const Args&);
Answer start_mic_level_monitor(CommandContext&, const Args&);
Answer stop_mic_level_monitor(CommandContext&, const Args&);

}  // namespace velmar::commands
