#!/usr/bin/env bash
# Runs a test program that needs a display under a private Xvfb. Usage: x11_gtest_session.sh <name> <tests>
set -u
SCENARIO=$1
TESTS=$2
# shellcheck source=session_lib.sh
source "$(dirname "$0")/session_lib.sh"
"$TESTS" || fail "the $SCENARIO checks failed"
