#!/usr/bin/env bash
# Installs the build into a scratch prefix and starts the installed program as
# a new installation does: bramholt-ports and bramholt-setup prepare the folder
# that holds the programs, then Bramholt starts under Xvfb against the printer
# emulator and the service stub. Its start box is answered with Return; it
# loads the printer's PECTABs, shows its main window and quits on Ctrl+Q.
#   tst_install.sh CMAKE BUILD_DIR EMULATOR STUB BOOKINGS
set -euo pipefail
export LC_ALL=C
cmake=$1 build=$2 emulator=$3 stub=$4 bookings=$5

scratch=$(mktemp -d)
pids=()
finish() {
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap finish EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "$scratch"/*.out "$scratch"/*.err; do
    [ -s "$f" ] && { echo "--- $(basename "$f")" >&2; cat "$f" >&2; }
  done
  exit 1
}

# Runs a check every 0.1 s until it holds, for 30 s at most.
await() {
  for _ in $(seq 300); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# Starts a peer and sets ADDRESS to the first line it writes: its address.
start_peer() {
  local name=$1
  shift
  "$@" >"$scratch/$name.out" 2>"$scratch/$name.err" &
  pids+=($!)
  await test -s "$scratch/$name.out" || fail "$name did not start"
  IFS= read -r ADDRESS <"$scratch/$name.out"
}

prefix=$scratch/prefix
bin=$prefix/bin
"$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.out" || fail "cmake --install"
installed=$(cd "$prefix" && find . -type f | sort | tr '\n' ' ')
[ "$installed" = "./bin/bramholt ./bin/bramholt-ports ./bin/bramholt-setup " ] ||
  fail "installed files: $installed"

# The user's own folders (Preferences.conf among them) are the scratch's.
export XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data XDG_RUNTIME_DIR=$scratch/runtime
mkdir -m 0700 "$XDG_RUNTIME_DIR"

start_peer printer "$emulator" --record "$scratch/printer.log"
device=$ADDRESS
start_peer service "$stub" --bookings "$bookings" --certs "$scratch/service" \
  --record "$scratch/service.jsonl"
url=$ADDRESS

# As the README sets up a real printer and service; no --folder: the tool's own.
port=$("$bin/bramholt-ports" --serial-ports "$device" --index-of "$device") ||
  fail "bramholt-ports does not list $device"
key=0123456789012345678901234567890123456789
"$bin/bramholt-setup" --api-key INSTALL-TEST-KEY --serial-ports "$device" --serial-port "$port" \
  --quorvane-url "$url" --quorvane-url-dev "$url" --ca-certificates "$scratch/service/ca.pem" \
  --live-gateway-key "$key" --test-gateway-key "$key" --update-feed-url "$url/bramholt/Bramholt.xml" \
  >"$scratch/setup.out" 2>&1 || fail "bramholt-setup"
[ "$(stat -c %a "$bin/Bramholt.conf")" = 600 ] || fail "Bramholt.conf is not mode 0600"
[ -s "$bin/Bramholt.SQLITE3" ] || fail "no database beside the program"

Xvfb -displayfd 3 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.err" &
pids+=($!)
await test -s "$scratch/display" || fail "Xvfb did not start"
export DISPLAY=:$(cat "$scratch/display")

QT_QPA_PLATFORM=xcb "$bin/bramholt" >"$scratch/bramholt.out" 2>&1 &
program=$!
pids+=("$program")

windows() { xdotool search --onlyvisible --class bramholt 2>/dev/null || true; }
shown() { [ -n "$(windows)" ]; }
await shown || fail "no window came"
box=$(windows)
# The start box asks for the printer before anything is sent to it.
[ ! -s "$scratch/printer.log" ] || fail "the printer was spoken to before the start box was closed"
xdotool windowfocus --sync "$box" key Return

# The fifteen PECTABs, slots A1 to O1, each a "P" frame.
expected=$(for slot in 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F; do echo "${slot}31"; done)
loads() { awk '$1 == "recv" && $5 == "50" { print $7 $8 }' "$scratch/printer.log"; }
loaded() { [ "$(loads)" = "$expected" ]; }
await loaded || fail "PECTABs loaded: $(loads | tr '\n' ' ')"
mainShown() { [ -n "$(windows)" ] && [ "$(windows)" != "$box" ]; }
await mainShown || fail "no main window came"
xdotool windowfocus --sync "$(windows)" key ctrl+q

(
  sleep 30
  kill -TERM "$program"
) 2>/dev/null &
watchdog=$!
code=0
wait "$program" || code=$?
kill "$watchdog" 2>/dev/null || true
[ "$code" = 0 ] || fail "Bramholt ended with code $code"
left=$(cd "$bin" && ls | tr '\n' ' ')
[ "$left" = "Bramholt.SQLITE3 Bramholt.conf bramholt bramholt-ports bramholt-setup " ] ||
  fail "left in the installation folder: $left"
echo "installed, set up, started and quit: $bin"
