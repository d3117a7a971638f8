#!/usr/bin/env bash
# Runs the X11 paste checks under a private Xvfb. Usage: paste_session.sh <paste-x11-tests>
set -u
TESTS=$1
SCENARIO=paste
# shellcheck source=session_lib.sh
source "$(dirname "$0")/session_lib.sh"
"$TESTS" || fail "the X11 paste checks failed"
