#pragma once
// Puts a finished text into the focused application: through the clipboard and a paste key combination, by
// typing it, through the user's own program, or not at all; then optionally a submit key, and optionally
// leaving the text on the clipboard. Also the shared keystroke synthesiser behind its one lock.
#include "base/result.h"
#include "platform/key_synthesizer.h"
#include "settings/enums.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace shellkit {
class AppState;
}

namespace velmar::dictation {

// The keystroke synthesiser, created once by the page command and kept for the rest of the run. The lock is
// held for a whole paste and for a pointer query.
struct InputSynthesizerState {
  std::mutex lock;
  std::unique_ptr<platform::KeySynthesizer> synthesizer;
};

// Makes the synthesiser; the application registers one (the X11 one), tests their fakes.
struct InputSynthesizerFactory {
  std::function<base::Result<std::unique_ptr<platform::KeySynthesizer>>()> create;
};

using Sleep = std::function<void(std::chrono::milliseconds)>;

// "Failed to create input synthesizer: {}" when the facility cannot be opened.
base::Result<std::unique_ptr<platform::KeySynthesizer>> init_input_synthesiser(shellkit::AppState& app);

base::Status paste_transcript(const std::string& text, shellkit::AppState& app);

// Types the text's typeable part (typeable_text.h): control characters never become key presses.
base::Status type_text_direct(platform::KeySynthesizer& synth, const std::string& text);
base::Status send_ctrl_v(platform::KeySynthesizer& synth, const Sleep& sleep);
base::Status send_ctrl_shift_v(platform::KeySynthesizer& synth, const Sleep& sleep);
base::Status send_shift_insert(platform::KeySynthesizer& synth, const Sleep& sleep);
base::Status send_auto_submit(platform::KeySynthesizer& synth, settings::AutoSubmitKey key);

// The pointer's screen position; nothing without a synthesiser.
std::optional<std::pair<std::int32_t, std::int32_t>> cursor_position(shellkit::AppState& app);

// The error text of a script that ended with a code other than 0 (or by a signal, `exit_code` absent).
std::string script_failure_text(const std::string& path, std::optional<int> exit_code, const std::string& stderr_text,
                                const std::string& stdout_text);

}  // namespace velmar::dictation
