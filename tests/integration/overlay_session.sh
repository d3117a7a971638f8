#!/usr/bin/env bash
# The recording overlay and the tray icon around a real dictation on a 1920x1080 screen: while recording, the
# 228x44 overlay is at (846,996), the screen shows it there, and the focused window keeps the focus; after
# the paste the overlay is hidden; a StatusNotifier host on the program's session bus sees the tray icon go
# idle -> recording -> transcribing -> idle, and its menu's Quit ends the program.
#   overlay_session.sh STATUS_NOTIFIER_HOST X11_SCREEN_GRAB   (the rest comes from velmar_app_test)
set -u
HOST=$1 GRAB=$2
SCENARIO=overlay
XVFB_SCREEN=1920x1080x24
. "$(dirname "$0")/session_lib.sh"
. "$(dirname "$0")/app_lib.sh"
app_require pulseaudio pactl xdotool xwininfo xprop espeak-ng

overlay_state() { xwininfo -name Recording 2>/dev/null | awk '/Map State/{print $3}'; }
overlay_shown() { [ "$(overlay_state)" = IsViewable ]; }
overlay_hidden() { [ "$(overlay_state)" = IsUnMapped ]; }
host_saw() { grep -q "^icon .*/tray_$1\(_dark\)\?\.png$" "$WORK/host.log"; }
# The icons the host saw, by state name, in order, e.g. "idle recording transcribing idle".
host_icons() { sed -n 's|^icon .*/tray_\([a-z]*\)\(_dark\)\?\.png$|\1|p' "$WORK/host.log" | tr '\n' ' ' | sed 's/ $//'; }
pasted() { grep -q "^pasted " "$WORK/window.log"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

start_pulseaudio
espeak-ng -v en -s 140 -w "$WORK/speech.wav" "Hello there, this is a test of the overlay." 2>/dev/null ||
  fail "espeak-ng could not speak"
/usr/bin/python3 - "$WORK/speech.wav" "$WORK/speech.raw" <<'PY' || fail "speech not converted"
import sys, wave
import numpy as np
w = wave.open(sys.argv[1])
x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)
n = int(len(x) * 16000 / w.getframerate())
y = np.interp(np.arange(n) * w.getframerate() / 16000, np.arange(len(x)), x)
open(sys.argv[2], "wb").write(np.clip(y, -32768, 32767).astype("<i2").tobytes())
PY

# The model answers "Hello" to any recording, in seconds.
app_make_model
app_script_model "Hello"
app_prepare_data

"$X11_KEY_WINDOW" >"$WORK/window.log" 2>&1 &
PIDS+=($!)
wait_for "the focused test window" grep -q ready "$WORK/window.log"
focused=$(xdotool getwindowfocus) || fail "no focused window"

app_start_beside "$WORK/host.log" "$HOST" Quit --
app_wait 20 "the tray icon to reach its host" host_saw idle
# The main window took the focus when it was shown (no window manager decides here): give it back.
xdotool windowfocus --sync "$focused" || fail "could not focus the test window again"
overlay_hidden || fail "the overlay is $(overlay_state) before any dictation"
"$GRAB" "$WORK/before.ppm" || fail "no screenshot before the dictation"

feed_pipemic "$WORK/speech.raw"
app_toggle
app_wait 20 "the overlay to show" overlay_shown
app_wait 20 "the recording icon" host_saw recording
geometry=$(xwininfo -name Recording | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
  /Width:/{w=$2} /Height:/{h=$2} END{print w "x" h "+" x "+" y}')
[ "$geometry" = "228x44+846+996" ] || fail "the overlay is at $geometry, not 228x44+846+996"
[ "$(xdotool getwindowfocus)" = "$focused" ] || fail "showing the overlay moved the focus from $focused"
# What it asks of a window manager: above the others and no task-bar button.
states=$(xprop -name Recording _NET_WM_STATE)
for state in _NET_WM_STATE_ABOVE _NET_WM_STATE_SKIP_TASKBAR; do
  grep -q "$state" <<<"$states" || fail "the overlay's window lacks $state: $states"
done

# The page fades in; the screen must show it inside the overlay's rectangle and nowhere around it.
check_screen() {
  "$GRAB" "$WORK/during.ppm" || return 1
  /usr/bin/python3 - "$WORK/before.ppm" "$WORK/during.ppm" <<'PY'
import sys
import numpy as np
def read(path):
    data = open(path, "rb").read()
    head = data.split(b"\n", 3)
    w, h = map(int, head[1].split())
    return np.frombuffer(head[3], dtype=np.uint8).reshape(h, w, 3).astype(int)
before, during = read(sys.argv[1]), read(sys.argv[2])
x, y, w, h = 846, 996, 228, 44
margin = 40
changed = np.abs(during - before).sum(axis=2) > 30
around = changed[y - margin:y + h + margin, x - margin:x + w + margin].copy()
inside = around[margin:margin + h, margin:margin + w].copy()
around[margin:margin + h, margin:margin + w] = False
print(f"changed inside {inside.mean():.2f}, around {around.sum()} pixels")
sys.exit(0 if inside.mean() > 0.3 and around.sum() == 0 else 1)
PY
}
app_wait 10 "the overlay on the screen at (846,996)" check_screen
[ "$(xdotool getwindowfocus)" = "$focused" ] || fail "the focus moved during the recording"

sleep 1.5 # the speech
app_toggle
app_wait 30 "the transcribing icon" host_saw transcribing
app_wait 30 "the paste into the focused window" pasted
pasted_at=$(now_ms)
grep -qx "pasted Hello" "$WORK/window.log" || fail "the window got $(grep "^pasted" "$WORK/window.log")"
app_wait 5 "the overlay to hide after the paste" overlay_hidden
echo "the overlay was hidden $(($(now_ms) - pasted_at)) ms after the paste reached the window"
app_wait 10 "the tray icon back to idle" eval '[ "$(host_icons)" = "idle recording transcribing idle" ]'
[ "$(xdotool getwindowfocus)" = "$focused" ] || fail "the focus moved during the dictation"

# The tray menu's Quit, chosen through the host, ends the program cleanly.
kill -USR1 "$(awk '/^watching/{print $2}' "$WORK/host.log")" || fail "the host is gone"
app_wait_exit
echo "PASS [$SCENARIO]"
