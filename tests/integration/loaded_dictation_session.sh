#!/bin/bash
# Push-to-talk on a machine kept busy: a busy loop on every core (ended by the test, or by itself after three
# minutes) while Ctrl+Space is held for 1.5 s twelve times, each time over 1.7 s of speech that starts with the
# key press. Every hold gives its history entry and its text pasted; none ends with an empty recording:
# what the sound server hands over before the release is never lost, however slowly the microphone opens.
SCENARIO=loaded_dictation
. "$(dirname "$0")/session_lib.sh"
. "$(dirname "$0")/app_lib.sh"

app_require xdotool pulseaudio pactl espeak-ng sox nproc
HOLDS=12

start_pulseaudio
espeak-ng -w "$WORK/espeak.wav" "The quick brown fox jumps over the lazy dog." || fail "no speech made"
sox "$WORK/espeak.wav" -r 16000 -c 1 -b 16 -e signed-integer -t raw "$WORK/speech.raw" trim 0 1.7 ||
  fail "no speech converted"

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
pastes_are() { [ "$(grep -cxF "pasted $TEXT" "$WORK/window.log")" = "$1" ]; }
for hold in $(seq 1 "$HOLDS"); do
  xdotool keydown ctrl keydown space
  feed_pipemic "$WORK/speech.raw"
  sleep 1.5
  xdotool keyup space keyup ctrl
  app_wait_logged "$STARTED" "$hold" 60
  app_wait_logged "Saved history entry with id" "$hold" 90  # the history keeps only the newest rows
  app_wait 30 "paste $hold under load" pastes_are "$hold"
  app_wait_logged "Text pasted successfully" "$hold"  # its keys are done: the next hold is not mixed in
  kill "$FEED_PID"
  wait "$FEED_PID" 2>/dev/null
done
kill "${BUSY[@]}" 2>/dev/null

app_logged "sample count: 0" && fail "a hold under load ended with an empty recording"
app_logged "Recording produced no audio samples" && fail "a hold under load produced no audio"
app_stop
echo "PASS [$SCENARIO]"
