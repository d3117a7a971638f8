#pragma once
// The page commands of the dictation flow: the home page's stop button, the keystroke synthesiser's
// creation, and the onboarding's dictation test, which records under a binding id of its own and answers
// the transcription and whether any speech was captured.
#include "commands/command_context.h"
#include "dictation/managers.h"
#include "dictation/paste.h"
#include "shellkit/runtime.h"

#include <memory>

namespace velmar::commands {

using OptionalRecorder = std::shared_ptr<dictation::RecordingControl>;

inline constexpr const char* kDictationTestBinding = "dictation_test";

Answer finish_recording(CommandContext& ctx, const Args&);
Answer initialize_enigo(CommandContext& ctx, const Args&, std::shared_ptr<dictation::InputSynthesizerState>);
Answer start_dictation_test(CommandContext&, const Args&, OptionalRecorder);
Answer cancel_dictation_test(CommandContext&, const Args&, OptionalRecorder);
Answer finish_dictation_test(CommandContext&, const Args&, dictation::RecordingControl& recorder,
                             dictation::TranscriptionControl& transcription, std::shared_ptr<shellkit::Runtime>);

}  // namespace velmar::commands
