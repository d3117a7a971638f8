#!/bin/sh
# Runs the secret-store tests twice: on a private session bus with an unlocked gnome-keyring (its files in
# a temporary home), and with no session bus at all. The daemon ends with its bus.
set -eu
exe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY DBUS_SESSION_BUS_ADDRESS
command -v gnome-keyring-daemon >/dev/null || { echo "gnome-keyring-daemon is missing (scripts/bootstrap)"; exit 1; }

# A new login keyring is created and unlocked with the password on standard input.
dbus-run-session -- sh -c 'printf velmar-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null &&
  exec "$1" --gtest_filter="SecretService.*"' sh "$exe"
DBUS_SESSION_BUS_ADDRESS="disabled:" "$exe" --gtest_filter="NoSecretStore.*"
