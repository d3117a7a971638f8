#!/usr/bin/env bash
# The microphone against a real PulseAudio server started here (null sink + pipe source fed with espeak-ng
# speech): devices by name, a recording that holds the fed speech, the output muted while recording and
# restored, and a server killed mid-recording followed by a working recording once it is back.
#   capture_session.sh VELMAR_RECORD VELMAR_INVOKE SCENARIO
set -u
RECORD=$1 INVOKE=$2 SCENARIO=$3
for tool in pulseaudio pactl espeak-ng sox; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
done
/usr/bin/python3 -c "import numpy" 2>/dev/null || { echo "SKIP: Debian's python3-numpy is missing"; exit 0; }
. "$(dirname "$0")/session_lib.sh"

SENTENCE="The quick brown fox jumps over the lazy dog"
make_speech() {
  espeak-ng -w "$WORK/espeak.wav" "$SENTENCE" && sox "$WORK/espeak.wav" -r 16000 -c 1 -b 16 -e signed-integer -t raw "$WORK/speech.raw" \
    || fail "could not make the speech fixture"
}

recorder_attached() { pactl list short source-outputs | grep -q .; }
sink_muted() { pactl get-sink-mute speaker | grep -q "yes"; }

# Correlation of the recording with the fed speech after the best alignment.
check_speech() {
  /usr/bin/python3 - "$WORK/speech.raw" "$1" <<'PY' || fail "the recording does not hold the fed speech"
import sys, wave
import numpy as np
fed = np.frombuffer(open(sys.argv[1], "rb").read(), dtype="<i2").astype(np.float64)
w = wave.open(sys.argv[2])
assert w.getframerate() == 16000 and w.getnchannels() == 1, "not 16 kHz mono"
rec = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)
nz = np.nonzero(np.abs(rec) > 0)[0]
assert len(nz) > 8000, f"only {len(nz)} non-zero samples"
rec = rec[nz[0]:nz[-1] + 1]
n = 1 << int(np.ceil(np.log2(len(fed) + len(rec))))
xc = np.fft.irfft(np.fft.rfft(fed, n) * np.conj(np.fft.rfft(rec, n)), n)
lag = int(np.argmax(xc))
if lag > n // 2: lag -= n
a = fed[max(lag, 0):]
b = rec[max(-lag, 0):]
m = min(len(a), len(b))
r = np.corrcoef(a[:m], b[:m])[0, 1]
print(f"correlation {r:.4f} over {m} samples at lag {lag}")
sys.exit(0 if r > 0.9 else 1)
PY
}

case "$SCENARIO" in
  record)
    start_pulseaudio
    "$INVOKE" get_available_microphones >"$WORK/mics.json" 2>>"$WORK/invoke.log" || fail "get_available_microphones failed"
    /usr/bin/python3 - "$WORK/mics.json" <<'PY' || fail "microphone list: $(cat "$WORK/mics.json")"
import json, sys
mics = json.load(open(sys.argv[1]))
assert mics[0] == {"index": "default", "name": "Default", "is_default": True}, mics
assert [m["name"] for m in mics[1:]] == ["PipeMic"], mics
PY
    make_speech
    "$RECORD" --device PipeMic --seconds 4 --mute "$WORK/out.wav" >"$WORK/record.log" 2>&1 &
    REC_PID=$!
    wait_for "the recorder to attach to the pipe source" recorder_attached
    feed_pipemic "$WORK/speech.raw"
    wait_for "the output to be muted while recording" sink_muted
    wait $REC_PID || fail "velmar-record failed"
    sink_muted && fail "the output stayed muted after the recording"
    check_speech "$WORK/out.wav"
    ;;
  server_restart)
    start_pulseaudio
    make_speech
    mkfifo "$WORK/takes"
    "$RECORD" --device PipeMic --seconds 3 --takes 2 "$WORK/take.wav" <"$WORK/takes" >"$WORK/record.log" 2>&1 &
    REC_PID=$!
    exec 5>"$WORK/takes"
    wait_for "the recorder to attach to the pipe source" recorder_attached
    kill -KILL "$PULSE_PID"
    wait_for "the first take to fail" grep -q "take 1 failed" "$WORK/record.log"
    grep -q "Microphone stream failed" "$WORK/record.log" || fail "no clear error for the lost server"
    start_pulseaudio
    echo next >&5
    wait_for "the recorder to attach again" recorder_attached
    feed_pipemic "$WORK/speech.raw"
    exec 5>&-
    wait $REC_PID && fail "the failed take was reported as success"
    grep -q "take 2 failed" "$WORK/record.log" && fail "the take after the restart failed"
    check_speech "$WORK/take-2.wav"
    sed 's/^/  /' "$WORK/record.log"
    ;;
  *) fail "unknown scenario" ;;
esac
echo "PASS [$SCENARIO]"
