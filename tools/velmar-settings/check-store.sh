#!/usr/bin/env bash
# Runs velmar-settings against a fresh data folder: the store file appears with both keys, mode 0600, and
# the API key is nowhere in it in the clear, yet reads back.
set -euo pipefail
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export XDG_CONFIG_HOME="$dir/config"
"$tool" --data-dir "$dir/data" set-api-key openai sk-check-PLAIN-77
store="$dir/data/settings_store.json"
grep -q '"settings":' "$store"
grep -q '"velmar_settings_v1": true' "$store"
[ "$(stat -c %a "$store")" = 600 ]
[ "$(stat -c %a "$dir/config/app.velmar/settings.key")" = 600 ]
if grep -q 'sk-check-PLAIN-77' "$store"; then echo "plain API key in the store"; exit 1; fi
shown=$("$tool" --data-dir "$dir/data" get --show-secrets)
grep -q '"openai": "sk-check-PLAIN-77"' <<<"$shown"
echo "store checked"
