#!/bin/bash
# Quitting while the shortcut fires: the program (started with --no-tray, so closing its main window quits)
# is closed again and again while xdotool presses its shortcut and Escape without pause, with either keyboard
# implementation and either recording mode. Each quit must end with 0 and without a sanitizer report: nothing
# that delivers a key may outlive what it delivers into.
# Usage: quit_session.sh <native_keys|shellkit> <toggle|push_to_talk> [QUITS] (the other programs come from
# velmar_app_test's environment).
IMPLEMENTATION=$1
MODE=$2
QUITS=${3:-5}
SCENARIO="quit.$IMPLEMENTATION.$MODE"
. "$(dirname "$0")/session_lib.sh"
. "$(dirname "$0")/app_lib.sh"

app_require xdotool xwininfo pulseaudio pactl
case "$IMPLEMENTATION" in native_keys | shellkit) ;; *) fail "unknown keyboard implementation" ;; esac
case "$MODE" in
  toggle) PUSH_TO_TALK=false ;;
  push_to_talk) PUSH_TO_TALK=true ;;
  *) fail "unknown mode" ;;
esac

start_pulseaudio
feed_pipemic -
app_make_quick_model
app_prepare_data "{\"keyboard_implementation\": \"$IMPLEMENTATION\", \"push_to_talk\": $PUSH_TO_TALK}"

# Presses the shortcut and Escape until it is killed, as fast as the X server takes them.
press_keys() {
  while :; do
    if [ "$MODE" = toggle ]; then
      xdotool key ctrl+space key Escape
    else
      xdotool keydown ctrl keydown space keyup space keyup ctrl key Escape
    fi
  done
}

main_window() { xwininfo -name Velmar -int 2>/dev/null | awk '/Window id/{print $4}'; }

for quit in $(seq 1 "$QUITS"); do
  : >"$APP_LOG"
  app_start --no-tray
  window=$(main_window)
  [ -n "$window" ] || fail "quit $quit: no main window to close"
  press_keys >/dev/null 2>&1 &
  PRESSER=$!
  PIDS+=($PRESSER)
  # The keys reach the program: one of them has started a recording.
  app_wait_logged "Recording started for binding transcribe" 1 60
  "$X11_CLOSE_REQUEST" "$window" || fail "quit $quit: the close request was not sent"
  app_wait_exit
  kill "$PRESSER" 2>/dev/null
  wait "$PRESSER" 2>/dev/null
  echo "[${SECONDS} s] quit $quit of $QUITS ended cleanly"
done
echo "PASS [$SCENARIO]"
