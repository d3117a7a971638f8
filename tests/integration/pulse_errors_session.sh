#!/usr/bin/env bash
# The PulseAudio host's error checks against a private server: RunningServer.* on the server as it is,
# RefusingServer.* through a second listener of the same server (TCP on the loopback) whose cookie no client
# has, so that it refuses every client as PulseAudio refuses one it does not trust.
#   pulse_errors_session.sh <tests>
set -u
TESTS=$1 SCENARIO=pulse_errors
for tool in pulseaudio pactl; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
done
. "$(dirname "$0")/session_lib.sh"

start_pulseaudio
head -c 256 /dev/zero | tr '\0' '\1' >"$PULSE_DIR/listener.cookie"
# A free port as the system hands it out; taken by someone else before the server binds it, another one.
for attempt in 1 2 3 4 5; do
  port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  pactl load-module module-native-protocol-tcp listen=127.0.0.1 port="$port" auth-anonymous=0 \
    auth-cookie="$PULSE_DIR/listener.cookie" >/dev/null 2>>"$WORK/pactl.log" && break
  [ "$attempt" = 5 ] && fail "the refusing listener could not be started"
done

failed=()
"$TESTS" --gtest_filter='RunningServer.*' || failed+=("running server")
PULSE_SERVER="tcp:127.0.0.1:$port" "$TESTS" --gtest_filter='RefusingServer.*' || failed+=("refusing server")
[ ${#failed[@]} = 0 ] || fail "the checks failed on: ${failed[*]}"
echo "PASS [$SCENARIO]"
