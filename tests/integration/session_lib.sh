# The common part of the session tests: a temporary work folder, a private Xvfb, temporary HOME and XDG
# folders, no session bus inherited, and the helpers fail/wait_for. Sourced; the test sets SCENARIO.
WORK=$(mktemp -d)
exec 4>&2  # failure reports reach the test log even from inside silenced checks
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do
    # dbus-run-session does not pass signals on: end its child first.
    for child in $(pgrep -P "$pid" 2>/dev/null); do kill "$child" 2>/dev/null; done
    kill "$pid" 2>/dev/null
  done
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL [$SCENARIO]: $*" >&4
  for f in "$WORK"/*.log; do [ -f "$f" ] && { echo "--- $f" >&4; grep -v dbus-daemon "$f" >&4; }; done
  exit 1
}

# Polls `cmd` until it succeeds; fails after about 10 s.
wait_for() {
  local what=$1; shift
  for _ in $(seq 1 100); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "timed out waiting for: $what"
}

# A private X server on a free display (its screen XVFB_SCREEN when the test sets it before sourcing this,
# else 1280x1024x24); a server that is not answering (another one took the display in the meantime) is
# replaced. -noreset: without it the server resets when its last client leaves (the check below), refusing
# connections for a moment.
start_xvfb() {
  rm -f "$WORK/displayfd" && mkfifo "$WORK/displayfd"
  Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1280x1024x24}" -nolisten tcp -noreset 3>"$WORK/displayfd" >/dev/null 2>&1 &
  XVFB_PID=$!
  PIDS+=($XVFB_PID)
  read -r DISPLAY_NUMBER <"$WORK/displayfd" || return 1
  DISPLAY=":$DISPLAY_NUMBER" xwininfo -root >/dev/null 2>&1
}
for attempt in 1 2 3; do
  start_xvfb && break
  kill "$XVFB_PID" 2>/dev/null
  [ "$attempt" = 3 ] && fail "Xvfb did not start"
done

export DISPLAY=":$DISPLAY_NUMBER" HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/run" XDG_DATA_HOME="$WORK/data"
export XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache" NO_AT_BRIDGE=1
unset DBUS_SESSION_BUS_ADDRESS
# In the sanitizer build: GTK and WebKit keep process-lifetime allocations that the leak checker would
# report at exit, changing the exit codes these scenarios check.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
mkdir -p "$HOME" "$XDG_DATA_HOME/app.velmar" && mkdir -m 700 "$XDG_RUNTIME_DIR"

# A private PulseAudio server on its own socket (PULSE_SERVER is exported for every client): a null sink
# "speaker" as the default output and a pipe source "pipemic" (described as "PipeMic", 16 kHz mono s16le)
# fed through $PULSE_DIR/mic.fifo (made by the server) as the default input. Called again after the
# server was killed, it starts a new one on the same socket and pipe.
start_pulseaudio() {
  PULSE_DIR="$WORK/pulse"
  mkdir -p "$PULSE_DIR"
  rm -f "$PULSE_DIR/native" "$PULSE_DIR/mic.fifo"
  export PULSE_SERVER="unix:$PULSE_DIR/native" PULSE_RUNTIME_PATH="$PULSE_DIR" PULSE_STATE_PATH="$PULSE_DIR/state"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no --log-target=stderr \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$PULSE_DIR/native" \
    -L "module-null-sink sink_name=speaker" \
    -L "module-pipe-source source_name=pipemic file=$PULSE_DIR/mic.fifo format=s16le rate=16000 channels=1 source_properties=device.description=PipeMic" \
    >>"$WORK/pulseaudio.log" 2>&1 &
  PULSE_PID=$!
  PIDS+=($PULSE_PID)
  wait_for "PulseAudio to answer" pactl info
  pactl set-default-sink speaker && pactl set-default-source pipemic
}

# Feeds raw 16 kHz mono s16le audio into the pipe source in real time (20 ms at a time), then silence
# until it is killed: the pipe source itself is unpaced. Sets FEED_PID; the file $PULSE_DIR/mic.fed appears
# once the whole audio is in the pipe (see wait_fed).
feed_pipemic() {
  rm -f "$PULSE_DIR/mic.fed"
  /usr/bin/python3 - "$1" "$PULSE_DIR/mic.fifo" "$PULSE_DIR/mic.fed" <<'PY' &
import sys, time
data = open(sys.argv[1], "rb").read() if sys.argv[1] != "-" else b""
step = 640  # 20 ms
try:
    with open(sys.argv[2], "wb", buffering=0) as out:
        start = time.monotonic()
        n = 0
        fed = False
        while True:
            chunk = data[n * step:(n + 1) * step]
            out.write(chunk + bytes(step - len(chunk)))
            n += 1
            if not fed and n * step >= len(data):
                open(sys.argv[3], "w").close()
                fed = True
            delay = start + n * 0.02 - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            elif delay < -0.1:
                # Held up (a full pipe, a loaded machine): go on at the real-time pace from here rather than
                # write the missed time at once, which a microphone never does.
                start -= delay
except BrokenPipeError:
    pass  # the server went away
PY
  FEED_PID=$!
  PIDS+=($FEED_PID)
}

# Waits until the audio of the last feed_pipemic is in the pipe, however late the feeder runs (a slow
# machine); fails after SECONDS (default 30).
wait_fed() {
  local deadline=$((SECONDS + ${1:-30}))
  until [ -e "$PULSE_DIR/mic.fed" ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "timed out waiting for the fed audio"
    sleep 0.05
  done
}
