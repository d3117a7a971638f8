/*
 * Checks how a transcript gets into another program: by clipboard and key presses, by typing, or
 * through an external script, with optional submit keys afterwards. The fake clipboard,
 * synthesiser and sleep write each step to one journal, so a test compares the exact order of
 * reads, writes, waits and keys. Failing steps, a grabbed keyboard and failing scripts are
 * provoked through the fakes or through small shell scripts. The journal is emptied before a paste
 * where its steps are compared, so that only that paste is seen.
 */
#include "dictation/paste.h"
#include "dictation/paste_thread.h"
#include "dictation_fixture.h"
#include "platform/child_process.h"

#include <gmock/gmock.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/stat.h>

namespace velmar::dictation::testing {
namespace {

using Lines = std::vector<std::string>;
using settings::AutoSubmitKey;
using settings::ClipboardHandling;
using settings::PasteMethod;

// The clipboard begins with "old", so a test can tell a restored clipboard from one that still
// holds the pasted text.
class PasteTest : public DictationTest {
 protected:
  PasteTest() { clipboard->text = "old"; }
  void configure(PasteMethod method, std::uint64_t delay = 0, bool submit = false,
                 AutoSubmitKey key = AutoSubmitKey::Enter) {
    change_settings([&](settings::AppSettings& s) {
      s.paste_method = method;
      s.paste_delay_ms = delay;
      s.auto_submit = submit;
      s.auto_submit_key = key;
    });
  }
  // Writes a real, executable shell script and selects it as the paste method. Each call gets a
  // new file name, so a test can use several scripts in turn.
  std::filesystem::path script(const std::string& body) {
    auto path = dir.path() / ("script-" + std::to_string(++scripts_) + ".sh");
    // The stream is a temporary and closes at the end of this statement, so the script is complete
    // on disk before a paste can run it.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    change_settings([&](settings::AppSettings& s) {
      s.paste_method = PasteMethod::ExternalScript;
      s.external_script_path = path.string();
    });
    return path;
  }
  int scripts_ = 0;
};

TEST_F(PasteTest, KeySequencesAndWaitsPerMethod) {
  // The configured delay comes between the clipboard write and the first key, and a delay of 0
  // leaves no wait line. The 100 ms with the modifier held and the 50 ms before the restore are
  // fixed. Typing and None use neither the clipboard nor the delay.
  const struct {
    PasteMethod method;
    std::uint64_t delay;
    Lines steps;
  } rows[] = {
      {PasteMethod::CtrlV,
       60,
       {"clipboard read", "clipboard write 'hi'", "wait 60", "press Control", "click V", "wait 100", "release Control",
        "wait 50", "clipboard restore 'old'"}},
      {PasteMethod::CtrlShiftV,
       0,
       {"clipboard read", "clipboard write 'hi'", "press Control", "press Shift", "click V", "wait 100",
        "release Shift", "release Control", "wait 50", "clipboard restore 'old'"}},
      {PasteMethod::ShiftInsert,
       5,
       {"clipboard read", "clipboard write 'hi'", "wait 5", "press Shift", "click Insert", "wait 100", "release Shift",
        "wait 50", "clipboard restore 'old'"}},
      {PasteMethod::Direct, 60, {"type hi"}},
      {PasteMethod::None, 60, {}},
  };
  for (const auto& row : rows) {
    configure(row.method, row.delay);
    // Sets the starting point anew for each row, so that no row depends on the previous one having
    // restored the clipboard.
    clipboard->text = "old";
    journal.take();
    EXPECT_TRUE(paste_transcript("hi", *state));
    EXPECT_EQ(journal.take(), row.steps) << static_cast<int>(row.method);
  }
}

// Typing never turns a control character into a key press: only the line break (Return) and the tab (Tab)
// are typed; ESC, Ctrl+C, Ctrl+D, CR, DEL and the C1 controls are dropped wherever they stand.
TEST_F(PasteTest, DirectTypingDropsControlCharacters) {
  // The nul row passes its length of 5, as the string would otherwise end at the zero byte. Some
  // literals are split because a hex escape swallows every hex digit after it: "\x08ete" would
  // read the first e as part of the number.
  const struct {
    std::string text;
    std::string typed;
  } rows[] = {
      {"plain text", "plain text"},
      {"two\nlines\tand a tab", "two\nlines\tand a tab"},
      {std::string("nul\0x", 5), "nulx"},
      {"\x1b[2J\x1b:q!\r", "[2J:q!"},
      {"stop\x03\x04\x1a here", "stop here"},
      {"crlf\r\nline", "crlf\nline"},
      {"del\x7f\x08"
       "ete",
       "delete"},
      {"c1 \xc2\x80\xc2\x9b\xc2\x9f"
       "end",
       "c1 end"},
      {"kept \xc2\xa0\xc2\xa9 \xd0\xbf\xd1\x80\xd0\xb8", "kept \xc2\xa0\xc2\xa9 \xd0\xbf\xd1\x80\xd0\xb8"},
      {"cut \xc2", "cut \xc2"},  // an unfinished sequence is the synthesiser's to replace, not ours to drop
      {"\x01\x1f\x7f", ""},
  };
  configure(PasteMethod::Direct);
  for (const auto& row : rows) {
    journal.take();
    EXPECT_TRUE(paste_transcript(row.text, *state));
    // Text made only of control characters still reaches the synthesiser, as an empty string, so
    // the last row expects the line "type " with nothing after it.
    EXPECT_EQ(journal.take(), Lines{"type " + row.typed}) << row.text;
  }
}

// The modifier is pressed before Return and released after it, and the 50 ms pause separates the
// submit from the text before it.
TEST_F(PasteTest, AutoSubmitKeys) {
  const struct {
    AutoSubmitKey key;
    Lines steps;
  } rows[] = {
      {AutoSubmitKey::Enter, {"wait 50", "press Return", "release Return"}},
      {AutoSubmitKey::CtrlEnter, {"wait 50", "press Control", "press Return", "release Return", "release Control"}},
      {AutoSubmitKey::CmdEnter, {"wait 50", "press Meta", "press Return", "release Return", "release Meta"}},
  };
  for (const auto& row : rows) {
    configure(PasteMethod::Direct, 0, true, row.key);
    journal.take();
    EXPECT_TRUE(paste_transcript("hi", *state));
    auto lines = journal.take();
    // Skips the first line, "type hi", which is the same in every row.
    EXPECT_EQ(Lines(lines.begin() + 1, lines.end()), row.steps);
  }
}

// The fake writes a step to the journal before it fails it, so the failing step itself appears in
// each tail. A modifier that never went down is not released: when Shift fails, only Control is
// let go.
TEST_F(PasteTest, AFailingStepReleasesTheModifiersItPressed) {
  const struct {
    PasteMethod method;
    const char* fail_on;
    Lines tail;
    const char* error;
  } rows[] = {
      {PasteMethod::CtrlShiftV,
       "click V",
       {"press Control", "press Shift", "click V", "release Shift", "release Control"},
       "Failed to click V key: boom"},
      {PasteMethod::CtrlShiftV,
       "press Shift",
       {"press Control", "press Shift", "release Control"},
       "Failed to press Shift key: boom"},
      {PasteMethod::CtrlV,
       "release Control",
       {"press Control", "click V", "wait 100", "release Control", "release Control"},
       "Failed to release modifier key: boom"},
      {PasteMethod::ShiftInsert,
       "click Insert",
       {"press Shift", "click Insert", "release Shift"},
       "Failed to click Insert key: boom"},
  };
  for (const auto& row : rows) {
    configure(row.method);
    synth->fail_on = row.fail_on;
    clipboard->text = "old";
    journal.take();
    auto pasted = paste_transcript("hi", *state);
    ASSERT_FALSE(pasted);
    EXPECT_EQ(pasted.error(), row.error);
    auto lines = journal.take();
    // Leaves out the clipboard read and write, which come first in each of these methods.
    EXPECT_EQ(Lines(lines.begin() + 2, lines.end()), row.tail) << row.fail_on;
    EXPECT_EQ(clipboard->text, "hi");  // not restored: the pasted text stays
  }
  // The same rule holds for the submit keys: the text has already been typed, Return fails, and
  // Control is still released as the last step.
  configure(PasteMethod::Direct, 0, true, AutoSubmitKey::CtrlEnter);
  synth->fail_on = "press Return";
  journal.take();
  auto submitted = paste_transcript("hi", *state);
  ASSERT_FALSE(submitted);
  EXPECT_EQ(submitted.error(), "Failed to press Return key: boom");
  EXPECT_EQ(journal.take().back(), "release Control");
}

// While another program holds the keyboard (the user still holding a shortcut) a paste's keys would reach
// that program: the paste waits, before it takes the clipboard, and goes on once the grab has ended. Methods
// that send no key never wait. The synthesiser's lock is free while the paste waits for the grab.
TEST_F(PasteTest, APasteThatSendsKeysWaitsForAnotherProgramsKeyboardGrabToEnd) {
  // One entry for each pause, true if the synthesiser's lock was free at that moment. Other users
  // of the synthesiser are thus not shut out while a paste merely waits.
  std::vector<bool> lock_free_in_waits;
  // Replaces the fixture's sleep: it tries the lock, gives it back at once if it got it, and then
  // writes the wait and moves the clock, so the journal looks as it does in other tests.
  env->sleep = [&](std::chrono::milliseconds ms) {
    auto synth_state = state->try_get<InputSynthesizerState>();
    const bool free = synth_state->lock.try_lock();
    if (free) synth_state->lock.unlock();
    lock_free_in_waits.push_back(free);
    journal.add("wait " + std::to_string(ms.count()));
    advance(ms);
  };
  // Two asks are answered with "grabbed", each followed by a 50 ms wait. The third finds the
  // keyboard free and leaves no line, and the paste's own steps begin.
  const Lines waited{"keyboard grabbed", "wait 50", "keyboard grabbed", "wait 50"};
  const auto after_wait = [&](Lines steps) {
    steps.insert(steps.begin(), waited.begin(), waited.end());
    return steps;
  };
  const struct {
    PasteMethod method;
    bool submit;
    Lines steps;
  } rows[] = {
      {PasteMethod::CtrlV, false,
       after_wait({"clipboard read", "clipboard write 'hi'", "press Control", "click V", "wait 100", "release Control",
                   "wait 50", "clipboard restore 'old'"})},
      {PasteMethod::CtrlShiftV, false,
       after_wait({"clipboard read", "clipboard write 'hi'", "press Control", "press Shift", "click V", "wait 100",
                   "release Shift", "release Control", "wait 50", "clipboard restore 'old'"})},
      {PasteMethod::ShiftInsert, false,
       after_wait({"clipboard read", "clipboard write 'hi'", "press Shift", "click Insert", "wait 100", "release Shift",
                   "wait 50", "clipboard restore 'old'"})},
      {PasteMethod::Direct, false, after_wait({"type hi"})},
      {PasteMethod::None, true, {}},
  };
  for (const auto& row : rows) {
    configure(row.method, 0, row.submit);
    clipboard->text = "old";
    // Set for each row again, as the asks of the previous paste have used it up. In the None row
    // no key is sent, so nothing is asked and nothing waits, although submit is on.
    synth->grabbed_asks = 2;
    lock_free_in_waits.clear();
    journal.take();
    EXPECT_TRUE(paste_transcript("hi", *state));
    EXPECT_EQ(journal.take(), row.steps) << static_cast<int>(row.method);
    // The two waits for the grab; the paste's own pauses keep the lock.
    EXPECT_EQ(std::count(lock_free_in_waits.begin(), lock_free_in_waits.end(), true), row.steps.empty() ? 0 : 2);
  }
}

// A grab that outlasts the bound fails the paste with its text, before the clipboard or any key is touched.
TEST_F(PasteTest, AKeyboardGrabThatNeverEndsFailsThePasteAfterTheBound) {
  env->keyboard_grab_wait = std::chrono::seconds(2);
  // Only the test clock moves, so the two seconds cost no real time. This sleep writes no journal
  // lines, which the comparison below relies on.
  env->sleep = [&](std::chrono::milliseconds ms) { advance(ms); };
  for (PasteMethod method : {PasteMethod::CtrlV, PasteMethod::Direct}) {
    configure(method);
    clipboard->text = "old";
    // A negative count means the grab never ends, so the bound is the only way out.
    synth->grabbed_asks = -1;
    const auto started = now();
    journal.take();
    auto pasted = paste_transcript("hi", *state);
    ASSERT_FALSE(pasted);
    EXPECT_EQ(pasted.error(), "The keyboard stayed grabbed by another program for 2 s: the text was not pasted");
    EXPECT_GE(now() - started, std::chrono::seconds(2));
    // The grab is asked about every 50 ms, so the paste may pass the bound a little; 100 ms leaves
    // room for two such steps.
    EXPECT_LT(now() - started, std::chrono::milliseconds(2100));
    const Lines lines = journal.take();
    // Compares the journal with as many copies of the grab line as it has lines, which shows that
    // no clipboard access and no key came in between.
    EXPECT_EQ(Lines(lines.begin(), lines.end()), Lines(lines.size(), "keyboard grabbed"));
    EXPECT_EQ(clipboard->text, "old");
  }
}

// None sends nothing but still honours the copy setting, and the copy has the trailing space.
// Being a wanted copy, it is written once, with no read before it and no restore after it.
TEST_F(PasteTest, TrailingSpaceAndCopyToClipboard) {
  configure(PasteMethod::None);
  change_settings([](settings::AppSettings& s) {
    s.append_trailing_space = true;
    s.clipboard_handling = ClipboardHandling::CopyToClipboard;
    s.auto_submit = true;
  });
  journal.take();
  EXPECT_TRUE(paste_transcript("hello", *state));
  EXPECT_EQ(journal.take(), (Lines{"clipboard write 'hello '"}));  // nothing typed, no submit keys
  EXPECT_EQ(clipboard->text, "hello ");
}

TEST_F(PasteTest, WithoutASynthesiserNothingHappens) {
  // Builds a state with everything but the synthesiser. Even None with a copy, which needs no
  // keys, fails before the clipboard is written.
  state = std::make_shared<shellkit::AppState>();
  state->manage(store);
  state->manage(env);
  state->manage<platform::Clipboard>(clipboard);
  configure(PasteMethod::None);
  change_settings([](settings::AppSettings& s) { s.clipboard_handling = ClipboardHandling::CopyToClipboard; });
  journal.take();
  auto pasted = paste_transcript("hello", *state);
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error(), "Input synthesizer is not initialized");
  EXPECT_TRUE(journal.take().empty());
  EXPECT_FALSE(cursor_position(*state));
}

// A clipboard without text and one with empty text are different states at first, but the paste
// does not keep them apart: afterwards it holds an empty string.
TEST_F(PasteTest, ClipboardWithoutTextIsRestoredAsEmptyText) {
  configure(PasteMethod::CtrlV);
  clipboard->text.reset();
  EXPECT_TRUE(paste_transcript("hi", *state));
  EXPECT_EQ(clipboard->text, "");
}

// The clipboard's own message, "clipboard gone", follows the fixed beginning of the error.
TEST_F(PasteTest, ClipboardWriteFailure) {
  configure(PasteMethod::CtrlV);
  clipboard->fail_writes = true;
  auto pasted = paste_transcript("hi", *state);
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error(), "Failed to write to clipboard: clipboard gone");
}

TEST_F(PasteTest, ScriptExitTexts) {
  // Both streams get blanks and a line break around their words; the error shows them trimmed,
  // with the exit code as Some(2).
  auto path = script("printf ' oops\\n' >&2; printf 'out \\n'; exit 2").string();
  auto pasted = paste_transcript("hi", *state);
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error(), "External script '" + path + "' failed with exit code Some(2). stderr: oops, stdout: out");

  // The shell ends itself with a signal, so there is no exit code and the error says None. Empty
  // output leaves the labels with nothing behind them.
  path = script("kill -9 $$").string();
  pasted = paste_transcript("hi", *state);
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error(), "External script '" + path + "' failed with exit code None. stderr: , stdout: ");

  // Octal 377 is a byte that cannot occur in UTF-8. It is replaced by U+FFFD, the bytes EF BF BD,
  // so the error text remains valid.
  path = script("printf '\\377x' >&2; exit 1").string();
  pasted = paste_transcript("hi", *state);
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error(),
            "External script '" + path + "' failed with exit code Some(1). stderr: \xEF\xBF\xBDx, stdout: ");

  change_settings([](settings::AppSettings& s) { s.external_script_path = ""; });
  pasted = paste_transcript("hi", *state);
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error(), "External script path is not configured");

  // A path that does not exist fails when the script is started, so the error carries the system's
  // message and no exit code.
  change_settings([&](settings::AppSettings& s) { s.external_script_path = (dir.path() / "missing").string(); });
  pasted = paste_transcript("hi", *state);
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error(),
            "Failed to execute external script '" + (dir.path() / "missing").string() + "': No such file or directory");
}

TEST_F(PasteTest, ScriptGetsTheTextAsOneArgumentAndOnlyThePathIsLogged) {
  auto out = dir.path() / "args";
  auto marker = dir.path() / "marker";
  // Writes the number of arguments and the first argument, each followed by a bar, so a text split
  // at its blanks would show a count above 1.
  script("printf '%s|' \"$#\" \"$1\" > '" + out.string() + "'");
  LogCapture logs("velmar_lib::clipboard");
  // The semicolon, the $() and the quotes would run touch or break the command if the text went
  // through a shell. No marker file and an unchanged text show that it did not.
  const std::string text = "a b; touch " + marker.string() + " $(touch " + marker.string() + ") 'q\"";
  ASSERT_TRUE(paste_transcript(text, *state));
  std::ifstream in(out);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "1|" + text + "|");
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_NE(logs.text().find("Pasting via external script: "), std::string::npos);
  // The log names the method and the path but must not contain what the user dictated.
  EXPECT_EQ(logs.text().find("a b; touch"), std::string::npos);
}

// The text goes to the script as its one argument, which the system bounds: the longest it passes reaches
// the script whole; a longer one fails before the start, naming its size.
TEST_F(PasteTest, ATextTooLongForAScriptArgumentIsRefusedWithItsSize) {
  auto out = dir.path() / "size";
  auto path = script("printf '%s' \"$1\" | wc -c > '" + out.string() + "'").string();
  // Exactly the longest argument the platform passes; wc -c counts the bytes that reached the
  // script, so a text cut short would be noticed.
  const std::string longest(platform::longest_argument(), 'a');
  ASSERT_TRUE(paste_transcript(longest, *state));
  std::size_t got = 0;
  std::ifstream(out) >> got;
  EXPECT_EQ(got, longest.size());

  // Adds one Cyrillic letter, which takes two bytes. The size in the error is therefore longest
  // plus 2: bytes count here, not characters.
  const std::string too_long = longest + "\xD0\x94";
  auto pasted = paste_transcript(too_long, *state);
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error(), "Failed to execute external script '" + path +
                                "': the text is too long for a script argument: " + std::to_string(too_long.size()) +
                                " bytes");
}

// The script does the pasting, so no clipboard or typing lines appear, and the submit keys follow
// once it has ended with code 0.
TEST_F(PasteTest, ScriptThenAutoSubmit) {
  script("exit 0");
  change_settings([](settings::AppSettings& s) { s.auto_submit = true; });
  journal.take();
  ASSERT_TRUE(paste_transcript("hi", *state));
  EXPECT_EQ(journal.take(), (Lines{"wait 50", "press Return", "release Return"}));
}

TEST_F(PasteTest, AScriptThatOverrunsIsEnded) {
  // With exec the sleep takes the place of the shell, so the process that is ended is the sleep
  // itself and no child of it goes on for 20 s.
  auto path = script("exec sleep 20").string();
  env->script_timeout = std::chrono::milliseconds(200);
  auto pasted = paste_transcript("hi", *state);
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error(), "External script '" + path + "' timed out after 200 ms");
}

// The fake synthesiser reports the fixed position (3, 4), which is passed on unchanged.
TEST_F(PasteTest, CursorPositionComesFromTheSynthesiser) { EXPECT_EQ(cursor_position(*state), std::make_pair(3, 4)); }

// The names of this process's threads, as `top -H` shows them.
std::vector<std::string> thread_names() {
  // Linux keeps a folder for each thread under /proc/self/task, and its comm file holds the
  // thread's name on one line.
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    names.push_back(name);
  }
  return names;
}

TEST(PasteThreadTest, ThePasteThreadIsNamed) {
  PasteThread paste;
  std::promise<void> ran;
  ASSERT_TRUE(paste.post([&] { ran.set_value(); }));
  ran.get_future().wait();  // the thread names itself before its first job
  // Asks for "paste" among the names, since the test's own main thread is listed too. The paste
  // object is still alive here, so its thread has not ended.
  EXPECT_THAT(thread_names(), ::testing::Contains("paste"));
}

}  // namespace
}  // namespace velmar::dictation::testing
