#!/bin/sh
# Builds a two-unit program with constant merging and link-time optimisation, the settings under which identical
# read-only objects may become one, and runs it: error kinds of different enums must stay apart there too.
# Usage: error_kinds_merged_constants.sh <c++ compiler> <src folder> <scratch folder> [linker flag]
set -eu
compiler=$1
src=$2
scratch=$3
shift 3
here=$(dirname "$0")/merged_constants
mkdir -p "$scratch"
"$compiler" -std=c++20 -O2 -flto -fmerge-all-constants -I"$src" -I"$here" \
  "$here/main.cpp" "$here/other_unit.cpp" -o "$scratch/error_kinds_merged" "$@"
exec "$scratch/error_kinds_merged"
