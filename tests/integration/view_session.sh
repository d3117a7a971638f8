#!/usr/bin/env bash
# The running program with a generated speech model, driven through WebKitWebDriver (view_checks.py):
#   file_queue        two files through the page bridge's queue commands to "completed", then a restart
#   files_view        a WAV picked in the files view's open dialog, its detail text and its player
#   home_dictation    a dictation by two later launches with --toggle-transcription shows on the home view
#   settings_devices  the settings view changes the microphone and the model
# Usage: view_session.sh <scenario> (the programs come in the environment, see app_lib.sh).
set -u
SCENARIO=$1
HERE=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=session_lib.sh
source "$HERE/session_lib.sh"
# shellcheck source=app_lib.sh
source "$HERE/app_lib.sh"
# The web engine's own reference counting trips the sanitized program's vptr check (see the file).
case "${UBSAN_OPTIONS:-}" in *suppressions=*) ;; *) export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}suppressions=$HERE/../../scripts/ubsan.supp" ;; esac

app_require WebKitWebDriver xdotool espeak-ng ffmpeg

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Starts the program under automation and a driver attached to it; sets DRIVER_URL.
start_driven() {
  local inspector driver
  inspector=$(free_port)
  driver=$(free_port)
  VELMAR_AUTOMATION=1 WEBKIT_INSPECTOR_SERVER="127.0.0.1:$inspector" app_start "$@"
  WebKitWebDriver --port="$driver" --target="127.0.0.1:$inspector" >>"$WORK/driver.log" 2>&1 &
  DRIVER_PID=$!
  PIDS+=($DRIVER_PID)
  DRIVER_URL="http://127.0.0.1:$driver"
}

stop_driven() {
  kill "$DRIVER_PID" 2>/dev/null
  wait "$DRIVER_PID" 2>/dev/null
  app_stop
}

checks() {
  VELMAR_DATA_DIR="$APP_DATA" /usr/bin/python3 "$HERE/view_checks.py" "$DRIVER_URL" "$@" >&4 ||
    fail "the checks \"$1\" failed"
}

# Spoken WAV files (22,050 Hz, so the decoder resamples) outside the data folder.
speech_wav() {
  mkdir -p "$WORK/in"
  espeak-ng -w "$WORK/in/$1" "$2" 2>>"$WORK/espeak.log" || fail "espeak-ng could not write $1"
  echo "$WORK/in/$1"
}

case "$SCENARIO" in
  file_queue)
    app_make_quick_model
    app_prepare_data
    first=$(speech_wav first.wav "the first file")
    second=$(speech_wav second.wav "and the second file is a little longer")
    start_driven
    checks file_queue "$first" "$second"
    [ "$(app_history_count)" = 2 ] || fail "the history has $(app_history_count) rows"
    [ "$(app_recordings | grep -c '^velmar-upload-.*\.wav$')" = 2 ] || fail "recordings: $(app_recordings)"
    stop_driven
    start_driven
    checks file_queue_restored "$first"
    stop_driven
    ;;
  files_view)
    app_make_quick_model
    app_prepare_data
    picked=$(speech_wav picked.wav "a file picked in the dialog")
    other=$(speech_wav other.wav "never queued")
    start_driven
    checks files_view "$picked" "$other"
    stop_driven
    ;;
  home_dictation)
    start_pulseaudio
    espeak-ng --stdout "this is a dictation" 2>>"$WORK/espeak.log" |
      ffmpeg -loglevel error -i - -ar 16000 -ac 1 -f s16le "$WORK/speech.raw" 2>>"$WORK/espeak.log" ||
      fail "no speech for the microphone"
    app_make_quick_model
    app_prepare_data
    start_driven
    # The checks note the home view's rows, say READY, and wait for a line before looking again.
    coproc CHECKS { VELMAR_DATA_DIR="$APP_DATA" /usr/bin/python3 "$HERE/view_checks.py" "$DRIVER_URL" home_dictation 2>&4; }
    checks_pid=$CHECKS_PID
    PIDS+=($checks_pid)
    ready=
    while read -r line <&"${CHECKS[0]}"; do
      echo "$line"
      [ "$line" = READY ] && { ready=1; break; }
    done
    [ -n "$ready" ] || fail "the home view checks ended early"
    app_toggle
    app_wait_logged "Recording started" 1 20
    feed_pipemic "$WORK/speech.raw"
    sleep 2
    app_toggle
    echo >&"${CHECKS[1]}"
    cat <&"${CHECKS[0]}"
    wait "$checks_pid" || fail "the home view checks failed"
    kill "$FEED_PID" 2>/dev/null
    stop_driven
    ;;
  settings_devices)
    start_pulseaudio
    app_make_quick_model ggml-e2e-second --seed 11
    app_make_quick_model
    # The microphone starts as the default one, and the page is to choose the pipe source.
    app_prepare_data '{"selected_microphone": "Default"}'
    start_driven
    checks settings_devices PipeMic
    stop_driven
    [ "$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["settings"]["selected_model"])' \
      "$APP_DATA/settings_store.json")" = ggml-e2e-second ] || fail "the stored model did not survive the stop"
    ;;
  *)
    fail "unknown scenario"
    ;;
esac
echo "PASS [$SCENARIO]"
