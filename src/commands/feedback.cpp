/*
 * Plays a start or stop feedback sound on request, and lists the output devices for the page with
 * a default choice in front.
 */
#include "commands/feedback.h"

#include "audio_toolkit/input_devices.h"
#include "base/log.h"
#include "dictation/feedback_sounds.h"
#include "platform/audio_host.h"

namespace velmar::commands {

Answer play_test_sound(CommandContext& ctx, const Args& args) {
  auto type = args.string("sound_type");
  if (type == "start")
    dictation::play_sound_unconditionally(ctx.state, dictation::FeedbackSound::Start);
  else if (type == "stop")
    dictation::play_sound_unconditionally(ctx.state, dictation::FeedbackSound::Stop);
  else
    base::log::get("velmar_lib::commands::audio")->warn("Unknown sound type: {}", type);
  // An unknown type is only logged; the page gets null just as after a played sound.
  return ok_null();
}

Answer get_available_output_devices(CommandContext&, const Args&, std::shared_ptr<platform::AudioHost> host) {
  if (!host) return base::err("Failed to list output devices: no sound system");
  auto entries = audio_toolkit::list_output_devices(*host);
  if (!entries) return base::err("Failed to list output devices: " + entries.error());
  auto list = nlohmann::ordered_json::array();
  // The default choice is added whatever was found: two listed devices give three entries, and an
  // empty list still gives one.
  list.push_back(audio_toolkit::to_json({dictation::kDefaultOutputKey, "Default", true}));
  for (const auto& entry : entries.value())
    list.push_back(audio_toolkit::to_json(audio_toolkit::audio_device_from_record(entry)));
  return list;
}

}  // namespace velmar::commands
