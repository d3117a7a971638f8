/*
 * Delivers a dictated text by typing it, by the clipboard and a paste shortcut, or by the user's
 * program, then may press a submit key and leave the text on the clipboard. paste_transcript
 * drives this: it reads the settings once, takes the lock of the shared synthesizer, waits for
 * another client's keyboard grab to end where keys will be sent, and runs the chosen method. The
 * shortcuts are lists of steps that run_sequence plays. A stage that fails returns its error at
 * once, so the stages after it do not run.
 */
#include "dictation/paste.h"

#include "base/log.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "dictation/environment.h"
#include "dictation/typeable_text.h"
#include "platform/clipboard.h"
#include "platform/child_process.h"
#include "shellkit/app_state.h"

#include <fmt/format.h>

#include <vector>

namespace velmar::dictation {
namespace {

using platform::SynthKey;
using settings::PasteMethod;

std::shared_ptr<spdlog::logger> log() { return base::log::get("velmar_lib::clipboard"); }

constexpr auto kModifierHold = std::chrono::milliseconds(100);
constexpr auto kBeforeRestore = std::chrono::milliseconds(50);
constexpr auto kBeforeSubmit = std::chrono::milliseconds(50);
// X tells no client when another one's grab ends, so the paste asks again this often.
constexpr auto kGrabRecheck = std::chrono::milliseconds(50);

const char* method_log_name(PasteMethod method) {
  switch (method) {
    case PasteMethod::CtrlV:
      return "CtrlV";
    case PasteMethod::Direct:
      return "Direct";
    case PasteMethod::None:
      return "None";
    case PasteMethod::ShiftInsert:
      return "ShiftInsert";
    case PasteMethod::CtrlShiftV:
      return "CtrlShiftV";
    case PasteMethod::ExternalScript:
      return "ExternalScript";
  }
  return "?";
}

// One entry of a key sequence. A Wait step uses neither `key` nor `error`, so their defaults do
// for it.
struct Step {
  enum Kind { Press, Release, Click, Wait } kind;
  SynthKey key = SynthKey::Control;
  const char* error = "";  // with "{}" for the facility's error
};

bool is_modifier(SynthKey key) { return key == SynthKey::Control || key == SynthKey::Shift || key == SynthKey::Meta; }

// Runs the steps in order. A failing step ends the sequence with its text, after every key the sequence
// still holds has been released, so no modifier stays down for the user's next key.
base::Status run_sequence(platform::KeySynthesizer& synth, const std::vector<Step>& steps, const Sleep& sleep) {
  std::vector<SynthKey> held;
  for (const auto& step : steps) {
    base::Status done = base::ok_status();
    switch (step.kind) {
      case Step::Wait:
        sleep(kModifierHold);
        // A wait has no result to test and changes no key, so it skips the checks below.
        continue;
      case Step::Press:
        done = synth.press(step.key);
        break;
      case Step::Release:
        done = synth.release(step.key);
        break;
      case Step::Click:
        done = synth.click(step.key);
        break;
    }
    if (!done) {
      // Released in reverse order of the presses, so Shift goes up before Control. The results are
      // ignored, because the error to report is that of the step that failed.
      for (auto it = held.rbegin(); it != held.rend(); ++it) (void)synth.release(*it);
      // The template is chosen at run time, so it needs fmt::runtime in place of the compile-time
      // check. Its "{}" takes the synthesizer's error.
      return base::err(fmt::format(fmt::runtime(step.error), done.error()));
    }
    // Noted only after the press succeeded, so a modifier that never went down is not released. A
    // release that fails returns above before its key is erased, and so that key is tried once
    // more.
    if (step.kind == Step::Press && is_modifier(step.key)) held.push_back(step.key);
    if (step.kind == Step::Release) std::erase(held, step.key);
  }
  return base::ok_status();
}

// The bytes as UTF-8 (invalid sequences as U+FFFD), white space trimmed at both ends.
std::string lossy_trimmed(const std::string& bytes) {
  return std::string(base::unicode::trim_white_space(base::utf8::to_valid(bytes)));
}

base::Status paste_via_script(const settings::AppSettings& s, const std::string& text,
                              const DictationEnvironment& env) {
  // A path that is unset and one that is empty give the same error.
  const std::string path = s.external_script_path.value_or("");
  if (path.empty()) return base::err("External script path is not configured");
  // Only the path is logged: the text is the user's dictation.
  log()->info("Pasting via external script: {}", path);
  // The text goes as one argument, which the system bounds; a longer one could not even start the script.
  if (text.size() > platform::longest_argument())
    return base::err(
        fmt::format("Failed to execute external script '{}': the text is too long for a script argument: {} bytes",
                    path, text.size()));
  platform::RunLimits limits;
  limits.time_limit = env.script_timeout;
  limits.kill_grace = std::chrono::seconds(2);
  limits.max_output_bytes = 64 * 1024;
  auto ran = platform::run_captured(path, {path, text}, limits);
  if (!ran) return base::err(fmt::format("Failed to execute external script '{}': {}", path, ran.error()));
  const auto& outcome = ran.value();
  // Asked before the exit code, so that a program ended for its time gets the timeout message and
  // not the text for a failed exit.
  if (outcome.end == platform::RunEnd::timed_out)
    return base::err(fmt::format("External script '{}' timed out after {} ms", path, limits.time_limit.count()));
  // `exit_code` is optional, and an empty optional compares unequal to 0, so a program that left
  // no code counts as failed too; its code is then shown as "None".
  if (outcome.exit_code != 0) return base::err(script_failure_text(path, outcome.exit_code, outcome.err, outcome.out));
  return base::ok_status();
}

// Borrows the clipboard: notes what is on it, puts the text there, sends the shortcut, then puts
// the old content back. `method` must be one of the three shortcut methods, as whatever is not
// CtrlV or CtrlShiftV is sent as Shift+Insert.
base::Status paste_via_clipboard(PasteMethod method, const settings::AppSettings& s, const std::string& text,
                                 platform::KeySynthesizer& synth, platform::Clipboard* clipboard,
                                 const DictationEnvironment& env) {
  platform::ClipboardSnapshot saved;
  if (clipboard) {
    // Must come before the write, which replaces the content. A failed read does not stop the
    // paste; `saved` then stays as it was constructed.
    if (auto read = clipboard->read()) saved = std::move(read.value());
  }
  auto written = clipboard ? clipboard->write_text(text) : base::Status(base::err("no clipboard is available"));
  // A null clipboard ends here as well, which is why the restore below can use the pointer without
  // a test.
  if (!written) return base::err("Failed to write to clipboard: " + written.error());
  if (s.paste_delay_ms > 0) env.sleep(std::chrono::milliseconds(s.paste_delay_ms));
  auto sent = method == PasteMethod::CtrlV        ? send_ctrl_v(synth, env.sleep)
              : method == PasteMethod::CtrlShiftV ? send_ctrl_shift_v(synth, env.sleep)
                                                  : send_shift_insert(synth, env.sleep);
  if (!sent) return sent;
  // The focused application fetches the clipboard in its own time after the keys arrive. Restoring
  // at once could make it paste the old content.
  env.sleep(kBeforeRestore);
  (void)clipboard->restore(saved);
  return base::ok_status();
}

// The user's program sends its own keys, if any; the submit key after it is ours.
bool sends_keys(const settings::AppSettings& s) {
  // CtrlV, ShiftInsert, CtrlShiftV and Direct give true and None gives false, whatever
  // `auto_submit` says; ExternalScript gives true only with `auto_submit`.
  return s.paste_method != PasteMethod::None && (s.paste_method != PasteMethod::ExternalScript || s.auto_submit);
}

// Keys sent while another client holds the keyboard (the user still holding a shortcut, say push-to-talk for
// the next dictation) would reach that client and never the focused application. The lock is let go between
// the asks so that the pointer query of the overlay, on the main thread, never waits for the user; pastes stay
// in order all the same, as one thread runs them. Returns with the lock held.
base::Status wait_for_keyboard(InputSynthesizerState& state, std::unique_lock<std::mutex>& held,
                               const DictationEnvironment& env) {
  // Measured on the environment's monotonic clock, so a change of the wall clock neither shortens
  // nor stretches the wait.
  const TimePoint deadline = env.now() + env.keyboard_grab_wait;
  bool told = false;
  // The grab is asked about before the deadline, so a grab that ended during the last sleep still
  // lets the paste through. With no grab the loop body is skipped and the lock is not let go at
  // all.
  while (state.synthesizer->keyboard_grabbed_elsewhere()) {
    if (!told) log()->info("The keyboard is held by a grab (a shortcut still down): the paste waits for its end");
    told = true;
    if (env.now() >= deadline)
      return base::err(fmt::format("The keyboard stayed grabbed by another program for {} s: the text was not pasted",
                                   std::chrono::duration_cast<std::chrono::seconds>(env.keyboard_grab_wait).count()));
    held.unlock();
    env.sleep(kGrabRecheck);
    held.lock();
  }
  return base::ok_status();
}

}  // namespace

std::string script_failure_text(const std::string& path, std::optional<int> exit_code, const std::string& stderr_text,
                                const std::string& stdout_text) {
  // Exit code 3 is written "Some(3)", and a missing one "None".
  std::string code = exit_code ? fmt::format("Some({})", *exit_code) : "None";
  return fmt::format("External script '{}' failed with exit code {}. stderr: {}, stdout: {}", path, code,
                     lossy_trimmed(stderr_text), lossy_trimmed(stdout_text));
}

// Goes around the clipboard, so there is nothing to save or restore. The text passes through
// typeable_text before the synthesizer gets it.
base::Status type_text_direct(platform::KeySynthesizer& synth, const std::string& text) {
  auto typed = synth.type_text(typeable_text(text));
  if (!typed) return base::err("Failed to send text directly: " + typed.error());
  return base::ok_status();
}

base::Status send_ctrl_v(platform::KeySynthesizer& synth, const Sleep& sleep) {
  // The wait stands between the click and the release, so Control stays down for 100 ms after V.
  return run_sequence(synth,
                      {{Step::Press, SynthKey::Control, "Failed to press modifier key: {}"},
                       {Step::Click, SynthKey::V, "Failed to click V key: {}"},
                       {Step::Wait},
                       {Step::Release, SynthKey::Control, "Failed to release modifier key: {}"}},
                      sleep);
}

base::Status send_ctrl_shift_v(platform::KeySynthesizer& synth, const Sleep& sleep) {
  // The modifiers come up in reverse order of going down. If the click on V fails, run_sequence
  // releases Shift and then Control before it returns.
  return run_sequence(synth,
                      {{Step::Press, SynthKey::Control, "Failed to press modifier key: {}"},
                       {Step::Press, SynthKey::Shift, "Failed to press Shift key: {}"},
                       {Step::Click, SynthKey::V, "Failed to click V key: {}"},
                       {Step::Wait},
                       {Step::Release, SynthKey::Shift, "Failed to release Shift key: {}"},
                       {Step::Release, SynthKey::Control, "Failed to release modifier key: {}"}},
                      sleep);
}

base::Status send_shift_insert(platform::KeySynthesizer& synth, const Sleep& sleep) {
  return run_sequence(synth,
                      {{Step::Press, SynthKey::Shift, "Failed to press Shift key: {}"},
                       {Step::Click, SynthKey::Insert, "Failed to click Insert key: {}"},
                       {Step::Wait},
                       {Step::Release, SynthKey::Shift, "Failed to release Shift key: {}"}},
                      sleep);
}

base::Status send_auto_submit(platform::KeySynthesizer& synth, settings::AutoSubmitKey key) {
  // These sequences hold no Wait step, so this function is not called; it only fills the
  // parameter.
  const Sleep no_wait = [](std::chrono::milliseconds) {};
  switch (key) {
    case settings::AutoSubmitKey::Enter:
      return run_sequence(synth,
                          {{Step::Press, SynthKey::Return, "Failed to press Return key: {}"},
                           {Step::Release, SynthKey::Return, "Failed to release Return key: {}"}},
                          no_wait);
    case settings::AutoSubmitKey::CtrlEnter:
      return run_sequence(synth,
                          {{Step::Press, SynthKey::Control, "Failed to press Control key: {}"},
                           {Step::Press, SynthKey::Return, "Failed to press Return key: {}"},
                           {Step::Release, SynthKey::Return, "Failed to release Return key: {}"},
                           {Step::Release, SynthKey::Control, "Failed to release Control key: {}"}},
                          no_wait);
    case settings::AutoSubmitKey::CmdEnter:
      return run_sequence(synth,
                          {{Step::Press, SynthKey::Meta, "Failed to press Meta/Cmd key: {}"},
                           {Step::Press, SynthKey::Return, "Failed to press Return key: {}"},
                           {Step::Release, SynthKey::Return, "Failed to release Return key: {}"},
                           {Step::Release, SynthKey::Meta, "Failed to release Meta/Cmd key: {}"}},
                          no_wait);
  }
  // Reached only with a value outside the three cases; no key is sent and that counts as success.
  return base::ok_status();
}

base::Result<std::unique_ptr<platform::KeySynthesizer>> init_input_synthesiser(shellkit::AppState& app) {
  auto factory = app.try_get<InputSynthesizerFactory>();
  // Tests the function as well as the factory, since calling an empty std::function would throw.
  if (!factory || !factory->create) return base::err("Failed to create input synthesizer: no keyboard facility");
  auto made = factory->create();
  if (!made) return base::err("Failed to create input synthesizer: " + made.error());
  // Moves the synthesizer out of the result, so the caller becomes its sole owner.
  return std::move(made.value());
}

base::Status paste_transcript(const std::string& given, shellkit::AppState& app) {
  // One copy serves the whole paste, so a setting changed during the waits cannot mix two methods.
  const auto s = current_settings(app);
  const auto env = environment(app);
  const std::string text = s.append_trailing_space ? given + " " : given;
  log()->info("Using paste method: {}, delay: {}ms", method_log_name(s.paste_method), s.paste_delay_ms);

  auto state = app.try_get<InputSynthesizerState>();
  // Needed for every method, so even None and ExternalScript fail here without a synthesizer.
  if (!state || !state->synthesizer) return base::err("Input synthesizer is not initialized");
  // Held to the end of the function except while waiting for a grab, so cursor_position blocks
  // during the other sleeps and while the user's program runs.
  std::unique_lock held(state->lock);
  // Before the clipboard is taken, so that a paste that does not happen leaves it as it was.
  if (sends_keys(s)) {
    if (auto free = wait_for_keyboard(*state, held, *env); !free) return free;
  }
  // Bound after the wait, as the lock may have been let go in it and a reference taken earlier
  // could be out of date.
  auto& synth = *state->synthesizer;
  auto clipboard = app.try_get<platform::Clipboard>();

  switch (s.paste_method) {
    case PasteMethod::Direct:
      // Returning here also skips the submit key, so a text that did not arrive is not followed by
      // Return.
      if (auto typed = type_text_direct(synth, text); !typed) return typed;
      break;
    case PasteMethod::None:
      log()->info("PasteMethod::None selected - skipping paste action");
      break;
    case PasteMethod::ExternalScript:
      if (auto ran = paste_via_script(s, text, *env); !ran) return ran;
      break;
    case PasteMethod::CtrlV:
    case PasteMethod::ShiftInsert:
    case PasteMethod::CtrlShiftV:
      if (auto pasted = paste_via_clipboard(s.paste_method, s, text, synth, clipboard.get(), *env); !pasted)
        return pasted;
      break;
  }

  if (s.paste_method != PasteMethod::None && s.auto_submit) {
    // Gives the application time to take in the text before the submit key; sent too early, the
    // key could submit a field without it.
    env->sleep(kBeforeSubmit);
    if (auto submitted = send_auto_submit(synth, s.auto_submit_key); !submitted) return submitted;
  }
  // Comes after the method has run, because the restore in paste_via_clipboard would put the old
  // content over it. It applies to None as well, which then only copies, and the copy includes the
  // added trailing space.
  if (s.clipboard_handling == settings::ClipboardHandling::CopyToClipboard) {
    auto copied = clipboard ? clipboard->write_text(text) : base::Status(base::err("no clipboard is available"));
    if (!copied) return base::err("Failed to copy to clipboard: " + copied.error());
  }
  return base::ok_status();
}

// Takes the same lock as a paste, as both use the one synthesizer. Without a synthesizer the
// result is empty, which compute_overlay_position accepts as having no pointer.
std::optional<std::pair<std::int32_t, std::int32_t>> cursor_position(shellkit::AppState& app) {
  auto state = app.try_get<InputSynthesizerState>();
  if (!state) return std::nullopt;
  std::lock_guard guard(state->lock);
  if (!state->synthesizer) return std::nullopt;
  return state->synthesizer->pointer_position();
}

}  // namespace velmar::dictation
