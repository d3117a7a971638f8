#!/bin/bash
# The shortcut module's keyboard implementations against a real X server: a private Xvfb and a focused test
# window whose received keys the tests read. Usage: shortcut_session.sh <shortcut-x11-tests> <x11-key-window>
SCENARIO=shortcuts
. "$(dirname "$0")/session_lib.sh"

"$2" >"$WORK/window.log" 2>&1 &
PIDS+=($!)
wait_for "the test window" grep -q ready "$WORK/window.log"
KEY_WINDOW_LOG="$WORK/window.log" "$1" || fail "the shortcut tests failed"
echo "PASS [$SCENARIO]"
