#!/bin/bash
# Push-to-talk on a machine kept busy: a busy loop on every core (ended by the test, or by itself after three
# minutes) while Ctrl+Space is held for 1.5 s six times over continuous speech, as a user holds it once the
# overlay shows the recording. Every hold gives its history row with the text and its paste; none ends with an
# empty recording.
SCENARIO=loaded_dictation
. "$(dirname "$0")/session_lib.sh"
. "$(dirname "$0")/app_lib.sh"

app_require xdotool pulseaudio pactl espeak-ng sox nproc
HOLDS=6

start_pulseaudio
feed_pipemic_speech "The quick brown fox jumps over the lazy dog." 60

app_make_model
TEXT="Please write this down."
app_script_model "$TEXT"
app_prepare_data '{"keyboard_implementation": "native_keys", "push_to_talk": true}'
app_start

"$X11_KEY_WINDOW" >"$WORK/window.log" 2>&1 &
PIDS+=($!)
wait_for "the test window" grep -q ready "$WORK/window.log"

BUSY=()
for _ in $(seq 1 "$(nproc)"); do
  timeout 180 sh -c 'while :; do :; done' &
  BUSY+=($!)
  PIDS+=($!)
done

STARTED="Recording started for binding transcribe"
rows_are() { [ "$(app_history_count)" = "$1" ]; }
pastes_are() { [ "$(grep -cxF "pasted $TEXT" "$WORK/window.log")" = "$1" ]; }
for hold in $(seq 1 "$HOLDS"); do
  xdotool keydown ctrl keydown space
  app_wait_logged "$STARTED" "$hold" 60
  sleep 1.5
  xdotool keyup space keyup ctrl
  app_wait 90 "history row $hold under load" rows_are "$hold"
  app_wait 30 "paste $hold under load" pastes_are "$hold"
done
kill "${BUSY[@]}" 2>/dev/null

app_logged "sample count: 0" && fail "a hold under load ended with an empty recording"
app_logged "Recording produced no audio samples" && fail "a hold under load produced no audio"
app_stop
echo "PASS [$SCENARIO]"
