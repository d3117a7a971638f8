#!/usr/bin/env bash
# The feedback sounds against a real PulseAudio server started here: the output list starts with "Default",
# and the settings preview of the start and stop sounds reaches the null sink, whose monitor records
# non-silent audio of each file's length.
#   feedback_session.sh VELMAR_INVOKE RESOURCES SCENARIO
set -u
INVOKE=$1 RESOURCES=$2 SCENARIO=$3
for tool in pulseaudio pactl parecord; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
done
/usr/bin/python3 -c "import numpy" 2>/dev/null || { echo "SKIP: Debian's python3-numpy is missing"; exit 0; }
. "$(dirname "$0")/session_lib.sh"

monitor_attached() { pactl list short source-outputs | grep -q .; }
# The monitor recording's size: 48 kHz mono 16-bit, 96000 bytes a second.
recorded_bytes() { stat -c %s "$WORK/monitor.raw" 2>/dev/null || echo 0; }
recorded_at_least() { [ "$(recorded_bytes)" -ge "$1" ]; }

# Records the sink's monitor while `play_test_sound` plays SOUND of THEME, then compares the span of
# non-silent audio with the file's length.
check_sound() {
  local theme=$1 sound=$2
  "$INVOKE" --data-dir "$WORK/portable" change_sound_theme_setting "{\"theme\":\"$theme\"}" >>"$WORK/invoke.log" 2>&1 \
    || fail "could not choose the theme $theme"
  parecord --device=speaker.monitor --raw --format=s16le --rate=48000 --channels=1 --latency-msec=10 \
    "$WORK/monitor.raw" 2>>"$WORK/parecord.log" &
  local rec=$!
  wait_for "the monitor recording" monitor_attached
  # 0.1 s of the monitor in the file: the recording runs before the sound starts.
  wait_for "the monitor's first audio" recorded_at_least 9600
  "$INVOKE" --data-dir "$WORK/portable" play_test_sound "{\"soundType\":\"$sound\"}" >"$WORK/answer.json" \
    2>>"$WORK/invoke.log" || fail "play_test_sound $sound failed: $(cat "$WORK/answer.json")"
  [ "$(tr -d '[:space:]' <"$WORK/answer.json")" = "null" ] || fail "play_test_sound answered $(cat "$WORK/answer.json")"
  # Another 0.3 s of the monitor in the file, however late the recorder runs: the sound's end is in it.
  wait_for "the monitor's audio after the sound" recorded_at_least $(($(recorded_bytes) + 28800))
  kill "$rec"; wait "$rec" 2>/dev/null
  /usr/bin/python3 - "$WORK/monitor.raw" "$RESOURCES/${theme}_${sound}.wav" <<'PY' || fail "$theme $sound was not heard as played"
import sys, wave
import numpy as np
rec = np.frombuffer(open(sys.argv[1], "rb").read(), dtype="<i2").astype(np.float64) / 32768
w = wave.open(sys.argv[2])
length = w.getnframes() / w.getframerate()
loud = np.nonzero(np.abs(rec) > 2e-3)[0]
assert len(loud) > 0, f"only silence in {len(rec) / 48000:.2f} s"
span = (loud[-1] - loud[0] + 1) / 48000
peak = np.abs(rec).max()
print(f"heard {span:.3f} s (file {length:.3f} s), peak {peak:.2f}")
assert abs(span - length) < 0.06, "length differs"
assert peak > 0.2, "too quiet"
PY
}

case "$SCENARIO" in
  preview)
    start_pulseaudio
    mkdir -p "$WORK/portable"
    "$INVOKE" --data-dir "$WORK/portable" get_available_output_devices >"$WORK/outputs.json" 2>>"$WORK/invoke.log" \
      || fail "get_available_output_devices failed: $(cat "$WORK/outputs.json")"
    /usr/bin/python3 - "$WORK/outputs.json" <<'PY' || fail "output list: $(cat "$WORK/outputs.json")"
import json, sys
outputs = json.load(open(sys.argv[1]))
assert outputs[0] == {"index": "default", "name": "Default", "is_default": True}, outputs
assert len(outputs) == 2 and outputs[1]["index"] == "0" and not outputs[1]["is_default"], outputs
PY
    check_sound marimba start
    check_sound pop stop
    ;;
  *) fail "unknown scenario" ;;
esac
exit 0
