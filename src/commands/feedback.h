#pragma once
// The page commands of the feedback sounds: previewing the theme's start or stop sound, and the output
// devices the sounds can be sent to.
#include "commands/command_context.h"
#include "platform/audio_host.h"

#include <memory>

namespace velmar::commands {

Answer play_test_sound(CommandContext& ctx, const Args& args);
Answer get_available_output_devices(CommandContext&, const Args&, std::shared_ptr<platform::AudioHost>);

}  // namespace velmar::commands
