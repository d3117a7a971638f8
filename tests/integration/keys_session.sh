#!/bin/bash
# The keyboard-hook library against a real X server: a private Xvfb, xdotool typing through XTest, and a
# focused test window that shows which keys reach the focused application.
# Usage: keys_session.sh demo <zorla-demo> <x11-key-window>
#        keys_session.sh listener <zorla-keys-x11-tests>
SCENARIO=$1
. "$(dirname "$0")/session_lib.sh"

if [ "$SCENARIO" = listener ]; then
  "$2" || fail "the listener tests failed"
  exit 0
fi

DEMO=$2
WINDOW_PROGRAM=$3
"$WINDOW_PROGRAM" >"$WORK/window.log" 2>&1 &
PIDS+=($!)
wait_for "the test window" grep -q ready "$WORK/window.log"

"$DEMO" ctrl+space ctrl+shift f13 >"$WORK/demo.log" 2>&1 &
DEMO_PID=$!
PIDS+=($DEMO_PID)
wait_for "the demo to listen" grep -q Listening "$WORK/demo.log"
grep -q "Registered ctrl+space as HotkeyId(0)" "$WORK/demo.log" || fail "ctrl+space was not registered"

# Ctrl+Space fires once, also while the Space is held long enough to repeat, and its Space never reaches the
# window; Ctrl itself does.
xdotool keydown ctrl keydown space
sleep 0.8
xdotool keyup space keyup ctrl
wait_for "Released ctrl+space" grep -q "Released ctrl+space" "$WORK/demo.log"
grep -q "Pressed ctrl+space" "$WORK/demo.log" || fail "no Pressed ctrl+space"
xdotool key x
wait_for "x in the window" grep -q "release x" "$WORK/window.log"
grep -q "press Control_L" "$WORK/window.log" || fail "Ctrl did not reach the window"
grep -q "space" "$WORK/window.log" && fail "the hotkey's Space reached the window"

# With Shift held as well, Ctrl+Space is not the hotkey: the Space is replayed to the window. The Shift press
# completes ctrl+shift and is swallowed; its release passes.
xdotool keydown ctrl keydown shift keydown space keyup space keyup shift keyup ctrl
wait_for "the replayed Space" grep -q "press space" "$WORK/window.log"
wait_for "Released ctrl+shift" grep -q "Released ctrl+shift" "$WORK/demo.log"
grep -q "Pressed ctrl+shift" "$WORK/demo.log" || fail "no Pressed ctrl+shift"
grep -q "press Shift_L" "$WORK/window.log" && fail "the Shift press that forms ctrl+shift reached the window"
[ "$(grep -c 'Pressed ctrl+space' "$WORK/demo.log")" = 1 ] || fail "ctrl+space fired with Shift held"

# A second program cannot take ctrl+space while the first holds it; only that hotkey fails.
"$DEMO" ctrl+space alt+f5 >"$WORK/second.log" 2>&1 &
SECOND_PID=$!
PIDS+=($SECOND_PID)
wait_for "the second demo to listen" grep -q Listening "$WORK/second.log"
grep -q "Cannot register ctrl+space: Platform error: ctrl+space is already grabbed by another X client" \
  "$WORK/second.log" || fail "the refused grab was not reported for ctrl+space"
grep -q "Registered alt+f5 as HotkeyId(0)" "$WORK/second.log" || fail "alt+f5 was not registered"

# A hotkey with Alt: its F5 presses are swallowed, and the window sees one meaningless key during the Alt hold
# (so that releasing Alt does not open a menu bar).
xdotool keydown alt keydown F5 keyup F5 keydown F5 keyup F5 keyup alt
wait_for "the Alt release in the window" grep -q "release Alt_L" "$WORK/window.log"
wait_for "Released alt+f5 twice" test "$(grep -c 'Released alt+f5' "$WORK/second.log")" = 2
grep -q "F5" "$WORK/window.log" && fail "the hotkey's F5 reached the window"
[ "$(sed -n '/press Alt_L/,/release Alt_L/p' "$WORK/window.log" | grep -c 'press (none)')" = 1 ] ||
  fail "not exactly one menu mask during the Alt hold"
kill -TERM "$SECOND_PID"
wait_for "the second demo to stop" grep -q Stopped "$WORK/second.log"

# Once the demo has ended, every key reaches the window again.
kill -TERM "$DEMO_PID"
wait_for "the demo to stop" grep -q Stopped "$WORK/demo.log"
wait "$DEMO_PID" 2>/dev/null
before=$(grep -c "press space" "$WORK/window.log")
xdotool keydown ctrl keydown space keyup space keyup ctrl
wait_for "Space after the demo" test "$(grep -c 'press space' "$WORK/window.log")" -gt "$before"
exit 0
