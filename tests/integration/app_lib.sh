# The running program in a test session: a generated speech model, a private data folder whose settings
# select it, the program started in the background with its log captured, later launches sent to it, its
# history read back, and a clean stop. Sourced after session_lib.sh (which gives WORK, fail, wait_for, the
# private Xvfb, HOME and XDG folders, start_pulseaudio and feed_pipemic).
#
# CTest rows come from velmar_app_test() in tests/integration/CMakeLists.txt, which hands over in the
# environment: VELMAR (the program), VELMAR_INVOKE, VELMAR_SETTINGS_TOOL, SONOLITH_CLI, X11_CLOSE_REQUEST,
# X11_KEY_WINDOW, VELMAR_SHARED_DIR (the shared folder with the model generator; may be absent) and
# VELMAR_VERSION. A skipped test ends with APP_SKIP_CODE (77), which the row declares as its skip code.
#
# Variables set here: APP_DATA (the program's data folder), APP_LOG (the program's console log, debug level),
# APP_MODEL_ID (after app_make_model), APP_PID (the first launch's process, after app_start).
#
# Functions:
#   app_skip MESSAGE                 prints "SKIP: MESSAGE" and ends the test as skipped
#   app_require TOOL...              skips the test when one of these programs is not installed
#   app_wait SECONDS WHAT CMD...     polls CMD every 0.1 s until it succeeds; fails after SECONDS
#   app_make_model [NAME [ARGS...]]  writes a random-weight Whisper model "NAME.bin" (default "ggml-e2e-test",
#                                    generator preset "test"; ARGS go to the generator, e.g. --seed 7) into the
#                                    data folder's "models" folder, where the catalogue lists it as the
#                                    custom model NAME; sets APP_MODEL_ID. Skips when the shared folder is absent
#   app_script_model TEXT            makes the generated model's decoder write TEXT (each word with its leading
#                                    space one token, e.g. "Please write this down.") in a few steps whatever it
#                                    hears: a random decoder repeats itself to the length limit at every
#                                    temperature, about a minute in the sanitizer build
#   app_make_quick_model [NAME [ARGS...]]
#                                    app_make_model with a text context of 32 positions: a random model's
#                                    decoding then ends within a dozen tokens per temperature (seconds, not
#                                    a minute, in the sanitized build) and still gives some text
#   app_write_settings JSON          stores the default settings record with the JSON object's fields changed
#                                    (call before app_start: the running program keeps its own copy)
#   app_prepare_data [JSON]          app_write_settings with the generated model and the "PipeMic" microphone
#                                    selected, English, a 20 ms paste delay, plus the JSON's fields
#   app_invoke ARGS...               runs velmar-invoke on the same data folder (COMMAND [JSON], or
#                                    --transcribe WAV for the selected model's text) and prints its answer; a
#                                    separate process: settings it changes reach a running program only at its
#                                    next start. Its stderr goes to $WORK/invoke.log
#   app_start [ARGS...]              starts the program (on a private session bus, console log at debug level
#                                    in APP_LOG) and waits (60 s) for the log line APP_READY_LINE: by default
#                                    the main page's start of shortcuts and input synthesizer, which comes only
#                                    when a model is in the data folder
#   app_start_beside LOG SERVICE [SERVICE_ARGS...] -- [ARGS...]
#                                    app_start with SERVICE (a stand-in for a desktop service, such as a tray
#                                    host) started first on the program's private session bus, its output in LOG
#   app_pid                          prints the running program's process id
#   app_send ARGS...                 a later launch with these arguments; fails unless it was handed over
#   app_toggle                       app_send --toggle-transcription
#   app_toggle_post_process          app_send --toggle-post-process
#   app_cancel                       app_send --cancel
#   app_logged TEXT                  succeeds when the program's log holds TEXT (fixed string)
#   app_log_count TEXT               prints how many log lines hold TEXT
#   app_wait_logged TEXT [N [SECS]]  waits until N (default 1) log lines hold TEXT (default 30 s)
#   app_history_rows                 prints the history, newest first, one JSON object per line with the keys
#                                    id, file_name, transcription_text, post_processed_text,
#                                    post_process_prompt, post_process_requested
#   app_history_count                prints the number of history rows
#   app_recordings                   prints the names of the files in the "recordings" folder, sorted
#   app_stop                         asks the main window to close and waits (30 s) for the program to end;
#                                    fails unless it ended with 0 and its log holds no sanitizer report. Needs
#                                    a program that quits on close: started with --no-tray or without a tray
#                                    host on the display
#   app_wait_exit                    waits (30 s) for the program to end by itself (e.g. after its tray menu's
#                                    Quit); fails unless it ended with 0 and its log holds no sanitizer report
#   app_check_sanitizers             fails when the program's log holds a sanitizer report

APP_SKIP_CODE=77
APP_DATA="$XDG_DATA_HOME/app.velmar"
APP_LOG="$WORK/app.log"
APP_MODEL_ID=
APP_PID=
: "${VELMAR:?the program, handed over by velmar_app_test}"

app_skip() {
  echo "SKIP: $*"
  exit "$APP_SKIP_CODE"
}

app_require() {
  local tool
  for tool in "$@"; do command -v "$tool" >/dev/null || app_skip "$tool is not installed"; done
}

app_wait() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  while [ "$SECONDS" -lt "$deadline" ]; do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  "$@" >/dev/null 2>&1 && return 0
  fail "timed out after ${seconds} s waiting for: $what"
}

app_make_model() {
  local name=${1:-ggml-e2e-test}
  [ $# -gt 0 ] && shift
  local generator="${VELMAR_SHARED_DIR:-}/tools/make-whisper-ggml.py"
  [ -n "${VELMAR_SHARED_DIR:-}" ] && [ -f "$generator" ] || app_skip "the shared folder with the model generator is absent (no ${generator})"
  /usr/bin/python3 -c "import numpy" 2>/dev/null || app_skip "Debian's python3-numpy is missing"
  mkdir -p "$APP_DATA/models"
  /usr/bin/python3 "$generator" "$APP_DATA/models/$name.bin" --preset test "$@" >>"$WORK/model.log" 2>&1 ||
    fail "the model generator failed: $(cat "$WORK/model.log")"
  APP_MODEL_ID=$name
}

app_script_model() {
  [ -n "$APP_MODEL_ID" ] || fail "app_script_model needs app_make_model first"
  /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/scripted_whisper_model.py" "$APP_DATA/models/$APP_MODEL_ID.bin" "$1" \
    >>"$WORK/model.log" 2>&1 || fail "the model was not scripted: $(cat "$WORK/model.log")"
}

app_make_quick_model() {
  app_make_model "$@"
  /usr/bin/python3 - "$APP_DATA/models/$APP_MODEL_ID.bin" 32 <<'PY' || fail "the model's text context was not cut"
import struct, sys
path, n_new = sys.argv[1], int(sys.argv[2])
data = open(path, "rb").read()
hp = list(struct.unpack_from("<11i", data, 4))  # after the magic; [5] is the text context, [6] the width
n_old, n_state = hp[5], hp[6]
hp[5] = n_new
pos = 48
n_mels, n_fft = struct.unpack_from("<ii", data, pos)
pos += 8 + 4 * n_mels * n_fft
n_words, = struct.unpack_from("<i", data, pos)
pos += 4
for _ in range(n_words):
    pos += 4 + struct.unpack_from("<I", data, pos)[0]
out = bytearray(data[:4] + struct.pack("<11i", *hp) + data[48:pos])
while pos < len(data):  # tensors: dims, name length, type (0 f32, 1 f16), sizes, name, data
    n_dims, name_len, kind = struct.unpack_from("<iii", data, pos)
    sizes = list(struct.unpack_from(f"<{n_dims}i", data, pos + 12))
    start = pos + 12 + 4 * n_dims + name_len
    name = data[start - name_len:start]
    count = 1
    for d in sizes:
        count *= d
    end = start + count * (2 if kind == 1 else 4)
    body = data[start:end]
    if name == b"decoder.positional_embedding":  # one f32 row per text position: keep the first ones
        assert sizes == [n_state, n_old] and kind == 0
        sizes[1] = n_new
        body = body[:n_state * n_new * 4]
    out += struct.pack(f"<iii{n_dims}i", n_dims, name_len, kind, *sizes) + name + body
    pos = end
open(path, "wb").write(out)
PY
}

app_write_settings() {
  mkdir -p "$APP_DATA"
  "$VELMAR_SETTINGS_TOOL" --data-dir "$APP_DATA" defaults >"$WORK/defaults.json" || fail "no default settings"
  /usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); d.update(json.loads(sys.argv[2]));
json.dump({"settings": d, "velmar_settings_v1": True}, open(sys.argv[3], "w"))' \
    "$WORK/defaults.json" "$1" "$APP_DATA/settings_store.json" || fail "settings not written"
}

app_prepare_data() {
  [ -n "$APP_MODEL_ID" ] || fail "app_prepare_data needs app_make_model first"
  local extra=${1:-"{}"}
  app_write_settings "$(/usr/bin/python3 -c 'import json,sys; d={"selected_model": sys.argv[1],
"selected_microphone": "PipeMic", "app_language": "en", "paste_delay_ms": 20}; d.update(json.loads(sys.argv[2]));
print(json.dumps(d))' "$APP_MODEL_ID" "$extra")"
}

app_invoke() {
  "$VELMAR_INVOKE" "$@" 2>>"$WORK/invoke.log"
}

app_pid() { pgrep -P "$APP_PID" -x velmar-main; }
app_alive() { kill -0 "$APP_PID" 2>/dev/null; }
app_logged() { grep -qF -- "$1" "$APP_LOG"; }
app_log_count() { grep -cF -- "$1" "$APP_LOG"; }

app_wait_logged() {
  local text=$1 count=${2:-1} seconds=${3:-30}
  _app_logged_at_least() {
    app_alive || fail "the program ended while waiting for \"$text\""
    [ "$(app_log_count "$text")" -ge "$count" ]
  }
  app_wait "$seconds" "$count log line(s) with \"$text\"" _app_logged_at_least
}

# Ready once the main page has started the input synthesizer and the shortcuts, as it does at every start
# once a model is in the data folder (without one the first-run pages stay up and never get there): a
# dictation can then paste. A test may set another line before app_start.
APP_READY_LINE="Shortcuts initialized successfully"

app_start() {
  # The log at debug level shows each step of a dictation; the file log is the program's own business.
  dbus-run-session -- env VELMAR_LOG=debug "$VELMAR" "$@" >"$APP_LOG" 2>&1 &
  APP_PID=$!
  PIDS+=($APP_PID)
  app_wait_logged "$APP_READY_LINE" 1 60
  echo "[${SECONDS} s] the program is ready"
}

app_start_beside() {
  local service_log=$1 service=()
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do service+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  dbus-run-session -- bash -c 'log=$1 n=$2; shift 2; "${@:1:n}" >"$log" 2>&1 & shift "$n"; exec env VELMAR_LOG=debug "$@"' \
    bash "$service_log" "${#service[@]}" "${service[@]}" "$VELMAR" "$@" >"$APP_LOG" 2>&1 &
  APP_PID=$!
  PIDS+=($APP_PID)
  app_wait_logged "$APP_READY_LINE" 1 60
}

app_send() {
  local out="$WORK/send.log" pid
  timeout 20 "$VELMAR" "$@" >"$out" 2>&1 || fail "later launch $* failed ($?): $(cat "$out")"
  pid=$(app_pid) || fail "no running program under $APP_PID"
  grep -qF "handed over to the running instance (pid $pid)" "$out" || fail "later launch $* was not handed over: $(cat "$out")"
}
app_toggle() { app_send --toggle-transcription; }
app_toggle_post_process() { app_send --toggle-post-process; }
app_cancel() { app_send --cancel; }

app_history_rows() {
  [ -f "$APP_DATA/history.db" ] || return 0
  /usr/bin/python3 - "$APP_DATA/history.db" <<'PY'
import json, sqlite3, sys
db = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True)
db.row_factory = sqlite3.Row
for row in db.execute("SELECT id, file_name, transcription_text, post_processed_text, post_process_prompt, "
                      "post_process_requested FROM transcription_history ORDER BY id DESC"):
    print(json.dumps(dict(row), ensure_ascii=False))
PY
}

app_history_count() { app_history_rows | wc -l; }

app_recordings() {
  [ -d "$APP_DATA/recordings" ] || return 0
  find "$APP_DATA/recordings" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort
}

app_check_sanitizers() {
  if grep -E "ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:|WARNING: ThreadSanitizer" "$APP_LOG" >"$WORK/sanitizer.txt"; then
    fail "sanitizer report in the program's log: $(head -5 "$WORK/sanitizer.txt")"
  fi
}

app_stop() {
  local window
  window=$(xwininfo -name Velmar -int 2>/dev/null | awk '/Window id/{print $4}')
  [ -n "$window" ] || fail "no main window to close"
  "$X11_CLOSE_REQUEST" "$window" || fail "the close request was not sent"
  app_wait_exit
}

app_wait_exit() {
  local code
  _app_ended() { ! app_alive; }
  app_wait 30 "the program to end" _app_ended
  wait "$APP_PID"
  code=$?
  app_check_sanitizers
  [ "$code" = 0 ] || fail "the program ended with $code"
  echo "[${SECONDS} s] the program ended"
}
