#!/usr/bin/env bash
# Runs the program under its own Xvfb and session bus and checks its pages: the embedded main page is
# drawn (screenshot), the overlay window exists hidden and shares the main page's web process, and through
# WebKitWebDriver the bridge's calls, events and refusals in both windows. Usage: page_session.sh <velmar> <output folder> <scenario>
set -u
VELMAR=$1
OUT=$2
SCENARIO=$3

# shellcheck source=session_lib.sh
source "$(dirname "$0")/session_lib.sh"
# The web engine's own reference counting trips the sanitized program's vptr check (see the file).
case "${UBSAN_OPTIONS:-}" in *suppressions=*) ;; *) export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}suppressions=$(cd "$(dirname "$0")/../../scripts" && pwd)/ubsan.supp" ;; esac

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start_app() {
  env "$@" dbus-run-session -- "$VELMAR" >"$WORK/app.log" 2>&1 &
  APP_PID=$!
  PIDS+=($APP_PID)
}

app_alive() { kill -0 "$APP_PID" 2>/dev/null; }
map_state() { xwininfo -name "$1" 2>/dev/null | awk '/Map State/{print $3}'; }
main_viewable() {
  app_alive || fail "the program ended early"
  [ "$(map_state Velmar)" = IsViewable ]
}

case "$SCENARIO" in
  main_page)
    start_app
    wait_for "a viewable main window" main_viewable
    # A drawn page has text, whose smoothing gives many colours; an empty or unstyled window has a few.
    shot="$OUT/main_page.png"
    page_drawn() { import -window root "$shot" && [ "$(convert "$shot" -format %k info:)" -gt 20 ]; }
    wait_for "the drawn main page" page_drawn
    [ "$(map_state Recording)" = IsUnMapped ] || fail "the overlay window is not there, hidden"
    size=$(xwininfo -name Recording | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
    [ "$size" = 228x44 ] || fail "overlay window is $size"
    # Both pages are served by one web process.
    program=$(pgrep -P "$APP_PID" -x velmar-main)
    pages=$(pgrep -P "$program" -f WebKitWebProcess | wc -l)
    [ "$pages" = 1 ] || fail "$pages web processes serve the two windows"
    echo "screenshot: $shot"
    ;;
  webdriver)
    inspector=$(free_port)
    driver=$(free_port)
    # Stored English: both pages start in Russian until they have read it.
    echo '{"settings": {"bindings": {}, "push_to_talk": false, "audio_feedback": false, "app_language": "en"}, "velmar_settings_v1": true}' \
      >"$XDG_DATA_HOME/app.velmar/settings_store.json"
    start_app VELMAR_AUTOMATION=1 WEBKIT_INSPECTOR_SERVER="127.0.0.1:$inspector"
    wait_for "a viewable main window" main_viewable
    WebKitWebDriver --port="$driver" --target="127.0.0.1:$inspector" >"$WORK/driver.log" 2>&1 &
    PIDS+=($!)
    VELMAR_DATA_DIR="$XDG_DATA_HOME/app.velmar" /usr/bin/python3 "$(dirname "$0")/webdriver_checks.py" "http://127.0.0.1:$driver" >&4 || fail "the WebDriver checks failed"
    ;;
  *)
    fail "unknown scenario"
    ;;
esac
echo "PASS [$SCENARIO]"
