#!/usr/bin/env bash
# Dictation with the real program under its own Xvfb, session bus and PulseAudio (a pipe source fed with
# espeak-ng speech) and a generated Whisper model: later launches start and stop a recording, the text goes
# to the history with its recording and into a focused test window, and the user's clipboard comes back.
#   dictation_session.sh SCENARIO     (dictation | cancel | post_process | race; programs from velmar_app_test)
set -u
SCENARIO=$1
for tool in pulseaudio pactl espeak-ng sox xclip; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
# shellcheck source=session_lib.sh
. "$(dirname "$0")/session_lib.sh"
# shellcheck source=app_lib.sh
. "$(dirname "$0")/app_lib.sh"

EARLIER="earlier clipboard text"
SENTENCE="Please write this down"

make_speech() {
  espeak-ng -w "$WORK/espeak.wav" "$SENTENCE" &&
    sox "$WORK/espeak.wav" -r 16000 -c 1 -b 16 -e signed-integer -t raw "$WORK/speech.raw" ||
    fail "could not make the speech fixture"
}

# A focused window that prints what is pasted into it; the clipboard owned by another program with text.
start_target_window() {
  "$X11_KEY_WINDOW" >"$WORK/window.log" 2>&1 &
  PIDS+=($!)
  wait_for "the test window" grep -q ready "$WORK/window.log"
  printf '%s' "$EARLIER" | xclip -selection clipboard -quiet >/dev/null 2>&1 &
  PIDS+=($!)
  clipboard_is() { [ "$(xclip -selection clipboard -o 2>/dev/null)" = "$1" ]; }
  wait_for "the earlier clipboard text" clipboard_is "$EARLIER"
}

sink_muted() { pactl get-sink-mute speaker | grep -q yes; }
sink_unmuted() { pactl get-sink-mute speaker | grep -q no; }

# One dictation through a later launch: start, speak, stop. With "wait_muted" the stop waits until the
# output was muted for the recording.
dictate() {
  local toggle=$1 started
  started=$(app_log_count "Recording started in")
  "$toggle"
  app_wait_logged "Recording started in" $((started + 1))
  # One feeder at a time: two would interleave their blocks in the pipe.
  [ -n "${FEED_PID:-}" ] && kill "$FEED_PID" 2>/dev/null && wait "$FEED_PID" 2>/dev/null
  feed_pipemic "$WORK/speech.raw"
  [ "${2:-}" = wait_muted ] && app_wait 10 "the output to be muted while recording" sink_muted
  wait_fed
  sleep 0.3 # the audio still in the pipe and the server
  "$toggle"
}

# What the engine gives for a saved recording, through the same cleaning as a dictation.
engine_text() { app_invoke --transcribe "$APP_DATA/recordings/$1"; }

# Field of the newest history row.
newest() {
  app_history_rows | head -1 | /usr/bin/python3 -c 'import json,sys; v=json.load(sys.stdin)[sys.argv[1]]; print("" if v is None else v)' "$1"
}

# The text the window received from the clipboard, as it printed it.
window_pasted() { sed -n 's/^pasted //p' "$WORK/window.log"; }

check_clipboard_restored() {
  clipboard_is() { [ "$(xclip -selection clipboard -o 2>/dev/null)" = "$1" ]; }
  app_wait 5 "the earlier clipboard text to come back" clipboard_is "$EARLIER"
}

# One history row with the scripted text, its recording the only file in "recordings" and holding the
# speech; with "with_engine_text" also the engine's text for that recording (another model start).
check_one_row_with_recording() {
  [ "$(app_history_count)" = 1 ] || fail "expected one history row: $(app_history_rows)"
  local wav
  wav=$(newest file_name)
  [ "$(app_recordings)" = "$wav" ] || fail "recordings: $(app_recordings | tr '\n' ' '), the row names $wav"
  RAW_TEXT=$(newest transcription_text)
  [ "$RAW_TEXT" = "$SENTENCE." ] || fail "the history row holds \"$RAW_TEXT\""
  /usr/bin/python3 - "$APP_DATA/recordings/$wav" <<'PY' || fail "the recording $wav does not hold the speech"
import sys, wave
import numpy as np
w = wave.open(sys.argv[1])
assert (w.getframerate(), w.getnchannels(), w.getsampwidth()) == (16000, 1, 2), "not 16 kHz mono 16-bit"
samples = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
assert np.abs(samples.astype(np.int32)).max() > 3000, "silence"
PY
  [ "${1:-}" = with_engine_text ] || return 0
  [ "$(engine_text "$wav")" = "$RAW_TEXT" ] ||
    fail "the row's text \"$RAW_TEXT\" is not the engine's text for its recording: \"$(engine_text "$wav")\""
}

# A language-model provider on 127.0.0.1: the model list and one rewrite; each request is noted in
# requests.jsonl, and a rewrite is answered only once the file "hold" in WORK is gone. Sets PROVIDER_URL.
start_provider() {
  /usr/bin/python3 - "$WORK" <<'PY' >"$WORK/provider.log" 2>&1 &
import http.server, json, os, sys, time
work = sys.argv[1]
class Provider(http.server.BaseHTTPRequestHandler):
    def note(self, body):
        with open(os.path.join(work, "requests.jsonl"), "a") as f:
            f.write(json.dumps({"path": self.path, "authorization": self.headers.get("Authorization"),
                                "body": body}) + "\n")
    def answer(self, value):
        data = json.dumps(value).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_GET(self):
        self.note("")
        if self.path != "/v1/models":
            return self.send_error(404)
        self.answer({"object": "list", "data": [{"id": "rewrite-small", "object": "model"},
                                                {"id": "rewrite-large", "object": "model"}]})
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        self.note(body)
        if self.path != "/v1/chat/completions":
            return self.send_error(404)
        while os.path.exists(os.path.join(work, "hold")):
            time.sleep(0.05)
        # The second rewrite fails, as an overloaded provider does.
        chats = sum(1 for line in open(os.path.join(work, "requests.jsonl")) if "/chat/completions" in line)
        if chats > 1:
            return self.send_error(503, "overloaded")
        self.answer({"id": "c1", "object": "chat.completion", "choices": [
            {"index": 0, "finish_reason": "stop",
             "message": {"role": "assistant", "content": "Rewritten by the loopback provider."}}]})
server = http.server.HTTPServer(("127.0.0.1", 0), Provider)
with open(os.path.join(work, "provider.port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(work, "provider.port.tmp"), os.path.join(work, "provider.port"))
server.serve_forever()
PY
  PIDS+=($!)
  wait_for "the loopback provider" test -s "$WORK/provider.port"
  PROVIDER_URL="http://127.0.0.1:$(cat "$WORK/provider.port")/v1"
}

# Provider "custom" at the loopback server, with a model and the built-in prompt chosen; the key KEY is set
# as the settings page sets it.
prepare_rewrite_data() {
  local providers
  providers=$("$VELMAR_SETTINGS_TOOL" --data-dir "$APP_DATA" defaults | /usr/bin/python3 -c 'import json,sys
providers = json.load(sys.stdin)["post_process_providers"]
for p in providers:
    if p["id"] == "custom": p["base_url"] = sys.argv[1]
print(json.dumps(providers))' "$PROVIDER_URL") || fail "no default providers"
  app_prepare_data "{\"post_process_enabled\": true, \"post_process_provider_id\": \"custom\",
    \"post_process_providers\": $providers, \"post_process_models\": {\"custom\": \"rewrite-large\"},
    \"post_process_selected_prompt_id\": \"default_improve_transcriptions\"}"
  app_invoke change_post_process_api_key_setting "{\"providerId\": \"custom\", \"apiKey\": \"$KEY\"}" >/dev/null ||
    fail "the API key was not stored: $(tail -3 "$WORK/invoke.log")"
}

make_speech
start_pulseaudio
app_make_model
app_script_model "$SENTENCE."

case "$SCENARIO" in
  dictation)
    # With the start sound and muting on: the output is muted while recording and given back afterwards.
    app_prepare_data '{"audio_feedback": true, "mute_while_recording": true}'
    app_start --no-tray
    start_target_window
    dictate app_toggle wait_muted
    app_wait 10 "the output to be unmuted after the recording" sink_unmuted
    app_wait_logged "Text pasted successfully" 1 45
    echo "[${SECONDS} s] pasted"
    check_one_row_with_recording with_engine_text
    [ "$(window_pasted)" = "$RAW_TEXT" ] || fail "the window received \"$(window_pasted)\", expected \"$RAW_TEXT\""
    check_clipboard_restored
    app_stop
    ;;
  cancel)
    app_prepare_data '{"mute_while_recording": true}'
    app_start --no-tray
    # A cancel during a recording returns to idle: no row, the output unmuted, and the next toggle starts a
    # new recording.
    app_toggle
    app_wait_logged "Recording started in"
    feed_pipemic "$WORK/speech.raw"
    app_wait 10 "the output to be muted while recording" sink_muted
    app_cancel
    app_wait_logged "Operation cancellation completed - returned to idle state"
    app_wait 10 "the output to be unmuted after the cancel" sink_unmuted
    app_toggle
    app_wait_logged "Recording started in" 2
    app_cancel
    app_wait_logged "Operation cancellation completed - returned to idle state" 2
    sleep 1
    [ "$(app_history_count)" = 0 ] || fail "a cancelled recording left a history row: $(app_history_rows)"
    [ -z "$(app_recordings)" ] || fail "a cancelled recording left a file: $(app_recordings)"
    app_logged "Transcription completed in" && fail "a cancelled recording was transcribed"
    app_stop
    ;;
  post_process)
    KEY="sk-loopback-$RANDOM$RANDOM-secret"
    REWRITTEN="Rewritten by the loopback provider."
    start_provider
    prepare_rewrite_data
    PROMPT=$("$VELMAR_SETTINGS_TOOL" --data-dir "$APP_DATA" defaults |
      /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["post_process_prompts"][0]["prompt"])')
    app_start --no-tray
    models=$(app_invoke fetch_post_process_models '{"providerId": "custom"}' | tr -d ' \n')
    [ "$models" = '["rewrite-small","rewrite-large"]' ] || fail "fetch_post_process_models answered $models"
    start_target_window
    dictate app_toggle_post_process
    app_wait_logged "Text pasted successfully" 1 45
    echo "[${SECONDS} s] pasted"
    check_one_row_with_recording
    [ "$(newest post_processed_text)" = "$REWRITTEN" ] || fail "rewritten text in the row: $(newest post_processed_text)"
    [ "$(newest post_process_prompt)" = "$PROMPT" ] || fail "prompt in the row: $(newest post_process_prompt)"
    [ "$(window_pasted)" = "$REWRITTEN" ] || fail "the window received \"$(window_pasted)\""
    check_clipboard_restored
    # The provider got the raw text in the prompt, with the key, for the chosen model.
    /usr/bin/python3 - "$WORK/requests.jsonl" "$RAW_TEXT" "$KEY" "$PROMPT" <<'PY' || fail "the provider's requests: $(cat "$WORK/requests.jsonl")"
import json, sys
requests = [json.loads(line) for line in open(sys.argv[1])]
chats = [r for r in requests if r["path"] == "/v1/chat/completions"]
assert len(chats) == 1, chats
chat = chats[0]
assert chat["authorization"] == "Bearer " + sys.argv[3], chat["authorization"]
body = json.loads(chat["body"])
assert body["model"] == "rewrite-large", body
assert body["messages"][-1]["content"] == sys.argv[4].replace("${output}", sys.argv[2]), body
PY
    # A provider that fails leaves the dictation's own text: pasted, and saved without a rewrite.
    dictate app_toggle_post_process
    app_wait_logged "Text pasted successfully" 2 45
    app_logged "LLM post-processing failed for provider 'custom'" || fail "the failed rewrite was not logged"
    [ "$(app_history_count)" = 2 ] || fail "expected two history rows: $(app_history_rows)"
    [ "$(newest transcription_text)" = "$SENTENCE." ] && [ -z "$(newest post_processed_text)" ] &&
      [ "$(newest post_process_requested)" = 1 ] || fail "the row after a failed rewrite: $(app_history_rows | head -1)"
    [ "$(window_pasted | tail -1)" = "$SENTENCE." ] || fail "after a failed rewrite the window received: $(window_pasted)"
    app_stop
    grep -rqF "LLM post-processing succeeded for provider 'custom'" "$APP_DATA/logs" ||
      fail "the program's log file does not show the rewrite"
    leaks=$(grep -rlF -- "$KEY" "$APP_LOG" "$WORK/invoke.log" "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" 2>/dev/null)
    [ -z "$leaks" ] || fail "the API key is written in: $leaks"
    ;;
  race)
    # As a dictation once got a second row: its recording written, its rewrite taking over a minute, and
    # meanwhile a developer tool reading the history. Only the program's own start turns a recording
    # without a row into a failed entry (here one that a killed run left behind); the tool leaves the
    # dictation's recording alone, and the dictation's save is its one row.
    KEY="sk-loopback-$RANDOM$RANDOM-secret"
    LEFT=velmar-1000000000.wav
    touch "$WORK/hold"
    start_provider
    prepare_rewrite_data
    mkdir -p "$APP_DATA/recordings"
    sox -r 16000 -c 1 -b 16 -e signed-integer -t raw "$WORK/speech.raw" "$APP_DATA/recordings/$LEFT" ||
      fail "could not write the left-behind recording"
    touch -d '1 hour ago' "$APP_DATA/recordings/$LEFT"
    app_start --no-tray
    [ "$(app_history_count)" = 1 ] && [ "$(newest file_name)" = "$LEFT" ] && [ -z "$(newest transcription_text)" ] ||
      fail "the start did not list the left-behind recording as a failed entry: $(app_history_rows)"
    start_target_window
    dictate app_toggle_post_process
    rewrite_asked() { grep -q chat/completions "$WORK/requests.jsonl"; }
    app_wait 45 "the rewrite to be asked for" rewrite_asked
    wav=$(app_recordings | grep -vxF "$LEFT")
    [ -n "$wav" ] || fail "the dictation's recording is not written before its rewrite: $(app_recordings | tr '\n' ' ')"
    touch -d '2 minutes ago' "$APP_DATA/recordings/$wav"
    app_invoke get_history_entries '{}' >/dev/null || fail "the tool failed: $(tail -3 "$WORK/invoke.log")"
    [ "$(app_history_count)" = 1 ] || fail "the tool stored a row: $(app_history_rows)"
    rm "$WORK/hold"
    app_wait_logged "Text pasted successfully" 1 45
    rows_of_wav=$(app_history_rows | grep -cF "\"$wav\"")
    [ "$(app_history_count)" = 2 ] && [ "$rows_of_wav" = 1 ] && [ "$(newest file_name)" = "$wav" ] ||
      fail "expected the failed entry and one row of $wav: $(app_history_rows)"
    [ "$(newest transcription_text)" = "$SENTENCE." ] || fail "the dictation's row: $(app_history_rows | head -1)"
    app_stop
    ;;
  *) fail "unknown scenario" ;;
esac
echo "PASS [$SCENARIO]"
