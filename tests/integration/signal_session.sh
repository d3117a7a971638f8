#!/usr/bin/env bash
# A signal quits the program as the tray's Quit does. With "mute while recording" on, a recording running
# (the output muted) and a setting changed through the page a moment before, the signal SIGNAL (TERM, INT
# or HUP) is sent to the program: it must end with 0 and no sanitizer report, the output unmuted and the
# setting in the store (the signal comes well inside the store's delayed write).
# Usage: signal_session.sh <TERM|INT|HUP> (the other programs come from velmar_app_test's environment).
set -u
SIGNAL=$1
SCENARIO="signal.$SIGNAL"
HERE=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=session_lib.sh
source "$HERE/session_lib.sh"
# shellcheck source=app_lib.sh
source "$HERE/app_lib.sh"
# The web engine's own reference counting trips the sanitized program's vptr check (see the file).
case "${UBSAN_OPTIONS:-}" in *suppressions=*) ;; *) export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}suppressions=$HERE/../../scripts/ubsan.supp" ;; esac

app_require WebKitWebDriver pulseaudio pactl
case "$SIGNAL" in TERM | INT | HUP) ;; *) fail "unknown signal" ;; esac

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
sink_muted() { pactl get-sink-mute speaker | grep -q yes; }
sink_unmuted() { pactl get-sink-mute speaker | grep -q no; }

start_pulseaudio
feed_pipemic -
app_make_quick_model
app_prepare_data '{"mute_while_recording": true, "push_to_talk": false, "word_correction_threshold": 0.18}'

inspector=$(free_port)
driver=$(free_port)
VELMAR_AUTOMATION=1 WEBKIT_INSPECTOR_SERVER="127.0.0.1:$inspector" app_start
WebKitWebDriver --port="$driver" --target="127.0.0.1:$inspector" >>"$WORK/driver.log" 2>&1 &
PIDS+=($!)

sink_unmuted || fail "the output is muted before the recording"
app_toggle
app_wait_logged "Recording started in"
app_wait 10 "the output to be muted while recording" sink_muted
program=$(app_pid) || fail "no running program"

# The change's answer, then at once the signal: the store has not written the change yet.
/usr/bin/python3 - "http://127.0.0.1:$driver" "$program" "$SIGNAL" <<PY >&4 || fail "the change or the signal failed"
import os, signal, sys
sys.path.insert(0, "$HERE")
from webdriver_client import Session
driver = Session(sys.argv[1])
driver.main_page_ready()
driver.answer("change_word_correction_threshold_setting", {"threshold": 0.37})
os.kill(int(sys.argv[2]), getattr(signal, "SIG" + sys.argv[3]))
print("ok: the setting changed, SIG" + sys.argv[3] + " sent")
PY

app_wait_exit
app_logged "Quitting on signal" || fail "the program did not log its quit on the signal"
app_wait 10 "the output to be unmuted" sink_unmuted
stored=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["settings"]["word_correction_threshold"])' \
  "$APP_DATA/settings_store.json") || fail "the settings store cannot be read"
[ "$stored" = 0.37 ] || fail "the store holds word_correction_threshold $stored, not the changed 0.37"
echo "PASS [$SCENARIO]"
