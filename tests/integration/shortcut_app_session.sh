#!/bin/bash
# The running program's global shortcuts with either keyboard implementation, under a private Xvfb, PulseAudio
# (its microphone fed with speech) and system bus with a stand-in login manager. xdotool presses the keys the
# way a user would while a test window of our own has the focus, and the history shows what was dictated.
#   toggle:        Ctrl+Space starts and a second Ctrl+Space stops a dictation (a history row, its text pasted
#                  into the focused window); Escape during a recording cancels it (no row, the overlay hidden)
#                  and while idle reaches the focused window;
#                  a lock changes nothing, a resume recovers and registers the shortcuts again, which then work.
#   push_to_talk:  holding Ctrl+Space records until it is released (one row per hold, however long the hold).
#   held_in_terminal: five holds of 3 s, long past the keyboard's repeat delay, into a real terminal (xterm
#                  running `cat > FILE`) with the text typed directly: one dictation per hold, and not one byte
#                  of the shortcut's presses, repeats or releases in the file.
# Usage: shortcut_app_session.sh <native_keys|shellkit> <toggle|push_to_talk|held_in_terminal> <fake-logind>
# (the other programs come from velmar_app_test's environment).
IMPLEMENTATION=$1
MODE=$2
FAKE_LOGIND=$3
SCENARIO="$IMPLEMENTATION.$MODE"
. "$(dirname "$0")/session_lib.sh"
. "$(dirname "$0")/app_lib.sh"

app_require xdotool dbus-daemon pulseaudio pactl espeak-ng sox
case "$IMPLEMENTATION" in
  native_keys) REGISTERED="Registered native-keys shortcut: cancel" UNREGISTERED="Unregistered native-keys shortcut: cancel"
    REFRESH="Refreshing keyboard shortcuts (NativeKeys)" ;;
  shellkit) REGISTERED="Registered shell shortcut: cancel" UNREGISTERED="Unregistered shell shortcut: cancel"
    REFRESH="Refreshing keyboard shortcuts (Shellkit)" ;;
  *) fail "unknown keyboard implementation" ;;
esac
case "$MODE" in
  toggle) PUSH_TO_TALK=false ;;
  push_to_talk | held_in_terminal) PUSH_TO_TALK=true ;;
  *) fail "unknown mode" ;;
esac

# The system bus is a private daemon, its login manager a stand-in that announces what it is told on fd 5.
dbus-daemon --session --nofork --print-address=3 3>"$WORK/system_bus.address" >/dev/null 2>&1 &
PIDS+=($!)
wait_for "the private system bus" test -s "$WORK/system_bus.address"
DBUS_SYSTEM_BUS_ADDRESS=$(head -1 "$WORK/system_bus.address")
export DBUS_SYSTEM_BUS_ADDRESS
mkfifo "$WORK/logind.in"
"$FAKE_LOGIND" <"$WORK/logind.in" >"$WORK/logind.log" 2>&1 &
PIDS+=($!)
exec 5>"$WORK/logind.in"
wait_for "the stand-in login manager" grep -q ready "$WORK/logind.log"
announce() {
  echo "$1" >&5
  wait_for "the login manager's $1" grep -q "sent $1" "$WORK/logind.log"
}

# A minute of speech on the microphone, so that every recording holds some.
start_pulseaudio
espeak-ng -w "$WORK/espeak.wav" "The quick brown fox jumps over the lazy dog." || fail "no speech made"
sox "$WORK/espeak.wav" -r 16000 -c 1 -b 16 -e signed-integer -t raw "$WORK/sentence.raw" || fail "no speech converted"
for _ in $(seq 1 25); do cat "$WORK/sentence.raw"; done >"$WORK/speech.raw"
feed_pipemic "$WORK/speech.raw"

app_make_model
TEXT="Please write this down."
app_script_model "$TEXT"
if [ "$MODE" = held_in_terminal ]; then
  app_require xterm
  app_prepare_data "{\"keyboard_implementation\": \"$IMPLEMENTATION\", \"push_to_talk\": true, \"paste_method\": \"direct\"}"
else
  app_prepare_data "{\"keyboard_implementation\": \"$IMPLEMENTATION\", \"push_to_talk\": $PUSH_TO_TALK}"
fi
app_start
app_logged "Session monitor started" || fail "the session monitor did not start"
STARTED="Recording started for binding transcribe"

if [ "$MODE" = held_in_terminal ]; then
  # The terminal takes the focus from the main window; cat writes each line the terminal's keys complete.
  TYPED="$WORK/typed.txt"
  xterm -title xterm-cat -e sh -c "exec cat > '$TYPED'" >"$WORK/xterm.log" 2>&1 &
  PIDS+=($!)
  wait_for "the terminal's window" xdotool search --onlyvisible --name '^xterm-cat$'
  TERMINAL=$(xdotool search --onlyvisible --name '^xterm-cat$' | head -1)
  terminal_focused() { xdotool windowfocus "$TERMINAL" && [ "$(xdotool getwindowfocus)" = "$TERMINAL" ]; }
  wait_for "the terminal to have the focus" terminal_focused
  wait_for "the terminal's file" test -e "$TYPED"
  typed_is() { [ "$(cat "$TYPED")" = "$1" ]; }
  xdotool type "ready" && xdotool key Return
  wait_for "the terminal to type" typed_is "ready"
  rows_are() { [ "$(app_history_count)" = "$1" ]; }
  pastes_are() { [ "$(app_log_count "Text pasted successfully")" = "$1" ]; }
  for hold in 1 2 3 4 5; do
    # As a user lets go: Ctrl first, the Space (still repeating) a moment later.
    xdotool keydown ctrl+space
    app_wait_logged "$STARTED" "$hold"
    sleep 3
    xdotool keyup ctrl
    sleep 0.2
    xdotool keyup space
    app_wait 60 "history row $hold" rows_are "$hold"
    app_wait 30 "paste $hold" pastes_are "$hold"
    [ "$(app_log_count "$STARTED")" = "$hold" ] || fail "hold $hold started more than one recording"
  done
  # The typed dictations are one line once it is ended: the file holds them and nothing else.
  xdotool key Return
  expected="ready
$TEXT$TEXT$TEXT$TEXT$TEXT"
  for _ in $(seq 1 100); do typed_is "$expected" && break; sleep 0.1; done
  typed_is "$expected" || fail "the terminal got $(od -c "$TYPED" | head -20)"
  app_stop
  echo "PASS [$SCENARIO]"
  exit 0
fi

# The test window takes the focus from the main window: it is the application the user types into.
"$X11_KEY_WINDOW" >"$WORK/window.log" 2>&1 &
PIDS+=($!)
wait_for "the test window" grep -q ready "$WORK/window.log"

rows_are() { [ "$(app_history_count)" = "$1" ]; }
newest_text() { app_history_rows | head -1 | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["transcription_text"])'; }
pastes_are() { [ "$(grep -cxF "pasted $TEXT" "$WORK/window.log")" = "$1" ]; }
window_got() { grep -qx "$1" "$WORK/window.log"; }
overlay_hidden() { [ "$(xwininfo -name Recording 2>/dev/null | awk '/Map State/{print $3}')" = IsUnMapped ]; }

# One dictation through the shortcut; $1 is the number of rows afterwards.
dictate() {
  local before
  before=$(app_log_count "$STARTED")
  if [ "$MODE" = toggle ]; then
    xdotool key ctrl+space
    app_wait_logged "$STARTED" $((before + 1))
    sleep 1.5
    xdotool key ctrl+space
  else
    # Held for longer than the keyboard's repeat delay: the repeats neither stop nor restart the recording.
    xdotool keydown ctrl keydown space
    app_wait_logged "$STARTED" $((before + 1))
    sleep 1.5
    xdotool keyup space keyup ctrl
  fi
  app_wait 60 "history row $1" rows_are "$1"
  [ "$(newest_text)" = "$TEXT" ] || fail "the newest history row holds \"$(newest_text)\""
  app_wait 30 "paste $1 in the focused window" pastes_are "$1"
  app_wait_logged "Text pasted successfully" "$1"
  [ "$(app_log_count "$STARTED")" = $((before + 1)) ] || fail "one press started more than one recording"
}

dictate 1
window_got "press space" && fail "the shortcut's Space reached the focused window"

if [ "$MODE" = toggle ]; then
  # Escape during a recording cancels it: no row, the overlay hidden, and the Escape is not the window's.
  xdotool key ctrl+space
  app_wait_logged "$STARTED" 2
  app_wait_logged "$REGISTERED" 2
  xdotool key Escape
  app_wait_logged "Operation cancellation completed - returned to idle state"
  app_wait_logged "$UNREGISTERED" 2
  app_wait 10 "the overlay to hide" overlay_hidden
  window_got "press Escape" && fail "the cancelling Escape reached the focused window"

  # While idle, Escape belongs to the focused application again.
  xdotool key Escape
  wait_for "Escape in the window" window_got "press Escape"

  # A lock starts nothing, nor does another user's unlock; a resume cancels, reopens the microphone and
  # registers the shortcuts again.
  app_logged "Following the login session /org/freedesktop/login1/session/_31" || fail "not following our session"
  announce lock
  announce unlock-other
  announce resume
  app_wait_logged "Session or power event (resume) — recovering dictation after unlock/resume"
  app_wait_logged "$REFRESH"
  app_logged "Session or power event (lock)" && fail "a lock started a recovery"
  app_logged "Session or power event (unlock)" && fail "another session's unlock started a recovery"
  app_logged "Failed to refresh" && fail "the refresh failed"
  rows_are 1 || fail "the cancelled recording left a history row"

  # The registrations made by the refresh work.
  dictate 2
fi

app_stop
echo "PASS [$SCENARIO]"
