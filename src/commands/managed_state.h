#pragma once
// The managers that command bodies receive by type, each with the field name under which a call that finds
// it unregistered is refused ("state not managed for field `historyManager` ..."). A body that asks for a
// type not listed here does not compile.
#include <string_view>

namespace velmar::history {
class HistoryManager;
}
namespace velmar::audio {
class AudioRecordingManager;
}
namespace velmar::model {
class ModelManager;
}
namespace velmar::cloud {
class CloudManager;
}
namespace velmar::transcription {
class TranscriptionManager;
}

namespace velmar::dictation {
class RecordingControl;
class TranscriptionControl;
}  // namespace velmar::dictation
namespace velmar::file_transcription {
class FileTranscriptionQueueManager;
class FileTranscriptionEngine;
}  // namespace velmar::file_transcription

namespace velmar::commands {

template <typename State>
struct ManagedState;

template <>
struct ManagedState<history::HistoryManager> {
  static constexpr std::string_view field = "historyManager";
};

template <>
struct ManagedState<audio::AudioRecordingManager> {
  static constexpr std::string_view field = "audioManager";
};

// The dictation flow's view of the same two managers (dictation/managers.h).
template <>
struct ManagedState<dictation::RecordingControl> {
  static constexpr std::string_view field = "audioManager";
};

template <>
struct ManagedState<dictation::TranscriptionControl> {
  static constexpr std::string_view field = "transcriptionManager";
};

template <>
struct ManagedState<model::ModelManager> {
  static constexpr std::string_view field = "modelManager";
};

// The cloud link's own commands receive it as one that may be absent, to answer with their own text.
template <>
struct ManagedState<cloud::CloudManager> {
  static constexpr std::string_view field = "cloudManager";
};

template <>
struct ManagedState<file_transcription::FileTranscriptionQueueManager> {
  static constexpr std::string_view field = "queueManager";
};

// The transcription manager as the file commands use it (an adapter registered beside the manager).
template <>
struct ManagedState<file_transcription::FileTranscriptionEngine> {
  static constexpr std::string_view field = "transcriptionManager";
};

template <>
struct ManagedState<transcription::TranscriptionManager> {
  static constexpr std::string_view field = "transcriptionManager";
};

}  // namespace velmar::commands
