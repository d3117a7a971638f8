#pragma once
// The managers that command bodies receive by type, each with the field name under which a call that finds
// it unregistered is refused ("state not managed for field `historyManager` ..."). A body that asks for a
// type not listed here does not compile.
#include <string_view>

namespace velmar::history {
class HistoryManager;
}

namespace velmar::dictation {
class RecordingControl;
class TranscriptionControl;
}  // namespace velmar::dictation

namespace velmar::commands {

template <typename State>
struct ManagedState;

template <>
struct ManagedState<history::HistoryManager> {
  static constexpr std::string_view field = "historyManager";
};

template <>
struct ManagedState<dictation::RecordingControl> {
  static constexpr std::string_view field = "audioManager";
};

template <>
struct ManagedState<dictation::TranscriptionControl> {
  static constexpr std::string_view field = "transcriptionManager";
};

}  // namespace velmar::commands
