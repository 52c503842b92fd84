#!/usr/bin/env bash
# Runs a test program on a display of its own: Xvfb, with no window manager
# (nothing but the program itself stacks its windows) or with Openbox.
#   under_xvfb.sh [--window-manager] PROGRAM [ARGUMENT...]
set -euo pipefail
manager=false
if [ "${1:-}" = --window-manager ]; then
  manager=true
  shift
fi
scratch=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; rm -rf "$scratch"' EXIT
# Waits up to a minute for a file to hold something.
await() {
  for _ in $(seq 600); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.err" &
pids+=($!)
if ! await "$scratch/display"; then
  echo "Xvfb did not start" >&2
  cat "$scratch/xvfb.err" >&2
  exit 1
fi
export DISPLAY=:$(cat "$scratch/display")
if $manager; then
  # Openbox runs its start-up command once it manages the screen.
  openbox --sm-disable --startup "sh -c 'echo ready > $scratch/manager'" 2>"$scratch/openbox.err" &
  pids=("$!" "${pids[@]}")
  if ! await "$scratch/manager"; then
    echo "Openbox did not start" >&2
    cat "$scratch/openbox.err" >&2
    exit 1
  fi
fi
status=0
QT_QPA_PLATFORM=xcb "$@" || status=$?
exit "$status"
