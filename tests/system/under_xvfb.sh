#!/usr/bin/env bash
# Runs a test program on a display of its own: Xvfb with no window manager,
# where nothing but the program itself stacks its windows.
#   under_xvfb.sh PROGRAM [ARGUMENT...]
set -euo pipefail
scratch=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.err" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$scratch"' EXIT
for _ in $(seq 600); do
  [ -s "$scratch/display" ] && break
  sleep 0.1
done
if [ ! -s "$scratch/display" ]; then
  echo "Xvfb did not start" >&2
  cat "$scratch/xvfb.err" >&2
  exit 1
fi
status=0
DISPLAY=:$(cat "$scratch/display") QT_QPA_PLATFORM=xcb "$@" || status=$?
exit "$status"
