#pragma once
// What the file-transcription commands and worker ask of the rest of the program: the transcription manager,
// the language-model step and the paste thread, whether a dictation records, and the overlay and tray.
#include "shellkit/app_state.h"

namespace velmar {

// Registers the services; each looks up what it stands for at the call, so the order of registration does not
// matter and a part that is missing (no paste thread in a headless run) answers with its own error.
void install_file_transcription_services(shellkit::AppState& state);

}  // namespace velmar
