#!/usr/bin/env bash
# Runs the program under its own Xvfb and session bus and checks one scenario of the window, tray and
# second-launch behaviour. Usage: shell_session.sh <velmar> <x11-close-request> <bus-name-owner> <scenario>
set -u
VELMAR=$1
CLOSE_REQUEST=$2
NAME_OWNER=$3
SCENARIO=$4
: "${VELMAR_VERSION:?the program version, which CTest hands over}"

# shellcheck source=session_lib.sh
source "$(dirname "$0")/session_lib.sh"

# Stores the default settings record with the given fields changed.
write_settings() {
  local dir="$XDG_DATA_HOME/app.velmar"
  mkdir -p "$dir"
  "$(dirname "$VELMAR")/velmar-settings" --data-dir "$dir" defaults >"$WORK/defaults.json" || fail "no default settings"
  /usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); d.update(json.loads(sys.argv[2]));
json.dump({"settings": d, "velmar_settings_v1": True}, open(sys.argv[3], "w"))' \
    "$WORK/defaults.json" "$1" "$dir/settings_store.json" || fail "settings not written"
}

# A tray host on the screen: an X system tray. The program's tray icon appears in it.
start_tray_host() {
  trayer --edge top --align left --widthtype request --height 32 --SetDockType false >"$WORK/trayer.log" 2>&1 &
  PIDS+=($!)
  wait_for "the tray host" xwininfo -name panel
}

FIRST_PID=
start_first() {
  dbus-run-session -- "$VELMAR" "$@" >"$WORK/first.log" 2>&1 &
  FIRST_PID=$!
  PIDS+=($FIRST_PID)
}

# The program on a session bus where a StatusNotifier watcher (a stand-in that only owns the name) runs.
start_first_with_watcher() {
  dbus-run-session -- sh -c '"$1" org.kde.StatusNotifierWatcher & exec "$2"' sh "$NAME_OWNER" "$VELMAR" \
    >"$WORK/first.log" 2>&1 &
  FIRST_PID=$!
  PIDS+=($FIRST_PID)
}

map_state() { xwininfo -name Velmar 2>/dev/null | awk '/Map State/{print $3}'; }
is_viewable() {
  [ -z "$FIRST_PID" ] || first_alive || fail "the first instance ended early"
  [ "$(map_state)" = IsViewable ]
}
is_not_viewable() { [ "$(map_state)" != IsViewable ]; }
first_alive() { kill -0 "$FIRST_PID" 2>/dev/null; }
# A pop-up menu of the program is on the screen (it takes the keys from then on).
menu_shown() {
  local window
  for window in $(xdotool search --onlyvisible --class velmar); do
    xprop -id "$window" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_POPUP_MENU && return 0
  done
  return 1
}
first_ended() { ! first_alive; }
logged() { grep -qF "$1" "$WORK/first.log"; }
request_close() { "$CLOSE_REQUEST" "$(xwininfo -name Velmar -int | awk '/Window id/{print $4}')"; }

# The running program: the first launch's process after the launcher made way for the full program.
program_pid() { pgrep -P "$FIRST_PID" -x velmar-main; }

# Checks that a later launch's whole output (besides the session bus's own notes) is the one line saying
# which instance took it over.
expect_handover_line() {
  local pid output
  pid=$(program_pid) || fail "no running program under $FIRST_PID"
  output=$(grep -v '^dbus-daemon\[' "$1")
  [ "$(wc -l <<<"$output")" = 1 ] || fail "a handed-over launch printed more than one line: $output"
  grep -qF "handed over to the running instance (pid $pid)" <<<"$output" ||
    fail "no hand-over line naming pid $pid: $output"
}

# Runs a later launch and checks that it ends with exit code 0.
second_launch() {
  timeout 20 dbus-run-session -- "$VELMAR" "$@" >"$WORK/second.log" 2>&1 || fail "second launch $* failed: $?"
  expect_handover_line "$WORK/second.log"
}

# A display number nobody serves.
unused_display() {
  local n=900
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  echo ":$n"
}

# Lists every file the program could have written in the test's home, data, config, cache and runtime folders.
files_written() { find "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$XDG_CACHE_HOME" 2>/dev/null | sort; }

expect_first_exit_code() {
  wait_for "the first instance to end" first_ended
  wait "$FIRST_PID"
  local code=$?
  [ "$code" = "$1" ] || fail "first instance ended with $code, expected $1"
}

case "$SCENARIO" in
  window_and_second_launch)
    start_tray_host
    start_first
    wait_for "a viewable main window" is_viewable
    geometry=$(xwininfo -name Velmar | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
    [ "$geometry" = 560x640 ] || fail "main window is $geometry"
    # The window carries the built-in 32 x 32 icon: width, height, then one value per pixel.
    icon=$(xprop -name Velmar -f _NET_WM_ICON 32c ' = $0+' _NET_WM_ICON | tr -d ' ' | cut -d= -f2)
    [ "$(echo "$icon" | cut -d, -f1,2)" = 32,32 ] || fail "main window icon: ${icon:0:40}"
    [ "$(echo "$icon" | tr ',' '\n' | wc -l)" = $((2 + 32 * 32)) ] || fail "main window icon has the wrong pixel count"
    # Closing with the tray in use hides the window; the process lives on.
    request_close
    wait_for "the window to hide" is_not_viewable
    first_alive || fail "the process ended on close"
    # A cancel acts on the running instance and shows nothing.
    second_launch --cancel
    wait_for "the cancel's log lines" logged "Operation cancellation completed - returned to idle state"
    logged "Initiating operation cancellation..." || fail "no start-of-cancel line"
    is_not_viewable || fail "--cancel showed the window"
    # A plain later launch brings the window back.
    second_launch
    wait_for "the window to show again" is_viewable
    ;;
  start_hidden_with_tray)
    start_tray_host
    start_first --start-hidden
    wait_for "the tray icon" xwininfo -name "Velmar v$VELMAR_VERSION"
    is_not_viewable || fail "--start-hidden with the tray in use showed the window"
    # Nor later, once the page has loaded and the start's wait for it has passed.
    sleep 2
    is_not_viewable || fail "--start-hidden with the tray in use showed the window once its page had loaded"
    read -r x y < <(xwininfo -name "Velmar v$VELMAR_VERSION" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x+8, y+8}')
    # A left double-click on the icon shows the window.
    xdotool mousemove "$x" "$y" click --repeat 2 --delay 80 1
    wait_for "the window after a double-click" is_viewable
    # Right-click opens the tray menu; its last item quits.
    xdotool mousemove "$x" "$y" click 3
    wait_for "the tray menu" menu_shown
    xdotool key Up Return
    expect_first_exit_code 0
    ;;
  no_tray_start_hidden)
    start_first --no-tray --start-hidden
    wait_for "a viewable main window" is_viewable
    # Without the tray a close ends the process.
    request_close
    expect_first_exit_code 0
    ;;
  no_tray_host)
    # The tray icon is in use, but no tray can show it: a close must not leave an unreachable process.
    start_first
    wait_for "a viewable main window" is_viewable
    request_close
    expect_first_exit_code 0
    logged "[WARN] No system tray to keep running in" || fail "the missing tray was not logged as a warning"
    ;;
  status_notifier_watcher)
    # A StatusNotifier watcher is a tray host too: closing hides the window.
    start_first_with_watcher
    wait_for "a viewable main window" is_viewable
    request_close
    wait_for "the window to hide" is_not_viewable
    first_alive || fail "the process ended on close"
    ;;
  tray_setting_off)
    write_settings '{"show_tray_icon": false, "start_hidden": true}'
    start_first
    wait_for "a viewable main window" is_viewable
    request_close
    expect_first_exit_code 0
    ;;
  second_launch_without_display)
    # A shortcut daemon may run without DISPLAY: forwarding needs no display.
    start_first
    wait_for "a viewable main window" is_viewable
    env -u DISPLAY timeout 20 "$VELMAR" --cancel >"$WORK/second.log" 2>&1 || fail "forwarding without a display failed: $?"
    expect_handover_line "$WORK/second.log"
    wait_for "the cancel's log lines" logged "Operation cancellation completed - returned to idle state"
    ;;
  no_display)
    for display in "" "$(unused_display)"; do
      if [ -z "$display" ]; then
        env -u DISPLAY timeout 20 "$VELMAR" >"$WORK/nodisplay.log" 2>&1
      else
        DISPLAY=$display timeout 20 "$VELMAR" >"$WORK/nodisplay.log" 2>&1
      fi
      code=$?
      [ "$code" != 0 ] && [ "$code" != 124 ] || fail "a start without display \"$display\" ended with $code"
      [ "$(wc -l <"$WORK/nodisplay.log")" = 1 ] || fail "not a one-line message: $(cat "$WORK/nodisplay.log")"
      grep -q "^Velmar needs an X11 session: " "$WORK/nodisplay.log" || fail "unclear message: $(cat "$WORK/nodisplay.log")"
    done
    ;;
  unconfirmed_launch)
    start_first
    wait_for "a viewable main window" is_viewable
    pid=$(program_pid) || fail "no running program"
    # A stopped instance takes the connection but cannot answer. The stop reaches each thread in turn.
    kill -STOP "$pid"
    all_threads_stopped() { ! sed 's/.*) //' /proc/"$pid"/task/*/stat | cut -d' ' -f1 | grep -qv '^T'; }
    wait_for "every thread of the instance to stop" all_threads_stopped
    timeout 20 "$VELMAR" --cancel >"$WORK/unconfirmed.out" 2>"$WORK/unconfirmed.err"
    code=$?
    kill -CONT "$pid"
    [ "$code" != 0 ] && [ "$code" != 124 ] || fail "an unconfirmed launch ended with $code"
    [ ! -s "$WORK/unconfirmed.out" ] || fail "an unconfirmed launch printed: $(cat "$WORK/unconfirmed.out")"
    grep -qF "the running instance (pid $pid) did not confirm the launch" "$WORK/unconfirmed.err" ||
      fail "no message about the missing confirmation: $(cat "$WORK/unconfirmed.err")"
    # Once it runs again, launches reach it.
    second_launch --cancel
    wait_for "the cancel's log lines" logged "Operation cancellation completed - returned to idle state"
    ;;
  command_line)
    before=$(files_written)
    for bad in --bogus --debug=true stray; do
      "$VELMAR" "$bad" >"$WORK/cli.out" 2>"$WORK/cli.err"
      code=$?
      [ "$code" = 2 ] || fail "$bad ended with $code, expected 2"
      grep -q "Usage: velmar" "$WORK/cli.err" || fail "$bad: no usage on standard error"
      [ ! -s "$WORK/cli.out" ] || fail "$bad wrote to standard output"
    done
    [ "$(files_written)" = "$before" ] || fail "a command-line error touched the disk: $(files_written)"
    "$VELMAR" --help >"$WORK/cli.out" 2>"$WORK/cli.err" || fail "--help ended with $?"
    grep -q "Velmar — local speech-to-text" "$WORK/cli.out" || fail "--help printed no help"
    ;;
  store_unresolvable)
    # Neither XDG_DATA_HOME nor HOME names an absolute folder: the settings have nowhere to live.
    XDG_DATA_HOME=relative-data HOME=relative-home start_first
    expect_first_exit_code 1
    logged "Failed to initialize store: " || fail "no store failure on the error stream"
    ;;
  *)
    fail "unknown scenario"
    ;;
esac
echo "PASS [$SCENARIO]"
