#pragma once
// The page commands of the dictation flow: the home page's stop button, the keystroke synthesiser's
// creation, and the onboarding's dictation test, which records under a binding id of its own and answers
// the transcription and whether any speech was captured.
#include "commands/command_context.h"
#include "dictation/managers.h"

namespace velmar::commands {

inline constexpr const char* kDictationTestBinding = "dictation_test";

Answer finish_recording(CommandContext& ctx, const Args&);
Answer initialize_enigo(CommandContext& ctx, const Args&);
Answer start_dictation_test(CommandContext& ctx, const Args&);
Answer cancel_dictation_test(CommandContext& ctx, const Args&);
Answer finish_dictation_test(CommandContext& ctx, const Args&, dictation::RecordingControl& recorder,
                             dictation::TranscriptionControl& transcription);

}  // namespace velmar::commands
