#pragma once
// The audio commands: the microphone mode and device choices (stored, then applied by the recording
// manager when it is registered), the microphone list, the consent status and privacy page, the custom
// sounds, the recording state and level monitor, the typing tools and the window chrome.
#include "base/data_dir.h"
#include "commands/app_control.h"
#include "commands/command_context.h"
#include "commands/setting_services.h"
#include "managers/audio/audio_recording_manager.h"
#include "platform/audio_host.h"
#include "platform/consent_source.h"

#include <memory>

namespace velmar::commands {

using RecordingManager = std::shared_ptr<audio::AudioRecordingManager>;

Answer get_available_typing_tools(CommandContext&, const Args&);
Answer sync_window_chrome_command(CommandContext&, const Args&, std::shared_ptr<AppControl>);
Answer update_microphone_mode(CommandContext&, const Args&, OptionalStore, RecordingManager);
Answer get_microphone_mode(CommandContext&, const Args&, OptionalStore);
Answer get_windows_microphone_permission_status(CommandContext&, const Args&, std::shared_ptr<platform::ConsentSource>);
Answer set_selected_microphone(CommandContext&, const Args&, OptionalStore, RecordingManager);
Answer get_selected_microphone(CommandContext&, const Args&, OptionalStore);
Answer set_selected_output_device(CommandContext&, const Args&, OptionalStore, OptionalEffects);
Answer get_selected_output_device(CommandContext&, const Args&, OptionalStore);
Answer check_custom_sounds(CommandContext&, const Args&, std::shared_ptr<PathEnvironment>);
Answer set_clamshell_microphone(CommandContext&, const Args&, OptionalStore);
Answer get_clamshell_microphone(CommandContext&, const Args&, OptionalStore);
Answer open_microphone_privacy_settings(CommandContext&, const Args&);
Answer get_available_microphones(CommandContext&, const Args&, std::shared_ptr<platform::AudioHost>);
Answer is_recording(CommandContext&, const Args&, RecordingManager);
Answer start_mic_level_monitor(CommandContext&, const Args&, RecordingManager);
Answer stop_mic_level_monitor(CommandContext&, const Args&, RecordingManager);

}  // namespace velmar::commands
