#!/usr/bin/env bash
# Installs the build into a scratch prefix and starts the installed program as
# a new installation does: bramholt-ports and bramholt-setup prepare the folder
# that holds the programs, after which bramholt-ports lists the printer with
# its number (a set-up of a folder without the program is warned of), then
# Bramholt starts under Xvfb against the printer emulator and the service
# stub. Its start box is answered with Return; it loads the printer's PECTABs,
# shows its main window and quits on Ctrl+Q.
#   tst_install.sh CMAKE BUILD_DIR EMULATOR STUB BOOKINGS
set -euo pipefail
export LC_ALL=C
cmake=$1 build=$2 emulator=$3 stub=$4 bookings=$5

scratch=$(mktemp -d)
pids=()
program=""

# Runs a check until it holds, for at most BOUND seconds of the clock: a
# busy machine may be many times slower than a quiet one, and a wide bound
# costs nothing when the check holds early.
within() {
  local bound=$1
  shift
  local deadline=$((SECONDS + bound))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}
await() { within 120 "$@"; }

# Whether the process has ended (a child not yet waited for is a zombie).
ended() {
  local state
  state=$(sed -n 's/^.*) \([A-Za-z]\).*$/\1/p' "/proc/$1/stat" 2>/dev/null) || return 0
  [ -z "$state" ] || [ "$state" = Z ]
}

# TERM, then KILL when it is still there 30 s later.
stop() {
  kill -TERM "$1" 2>/dev/null || return 0
  within 30 ended "$1" || kill -KILL "$1" 2>/dev/null || true
}

finish() {
  [ -z "$program" ] || stop "$program"
  for pid in "${pids[@]}"; do
    stop "$pid"
  done
  for pid in "${pids[@]}" $program; do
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

# Whether FILE holds a whole first line.
has_line() { [ -f "$1" ] && [ "$(wc -l <"$1")" -ge 1 ]; }

# Starts a peer and sets ADDRESS to the first line it writes: its address.
start_peer() {
  local name=$1
  shift
  "$@" >"$scratch/$name.out" 2>"$scratch/$name.err" &
  local pid=$!
  pids+=("$pid")
  line_or_gone() { has_line "$scratch/$name.out" || ended "$pid"; }
  await line_or_gone && has_line "$scratch/$name.out" || fail "$name did not start"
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
  >"$scratch/setup.out" 2>"$scratch/setup.err" || fail "bramholt-setup"
[ ! -s "$scratch/setup.err" ] || fail "bramholt-setup in the program's folder warned"
[ "$(stat -c %a "$bin/Bramholt.conf")" = 600 ] || fail "Bramholt.conf is not mode 0600"
[ -s "$bin/Bramholt.SQLITE3" ] || fail "no database beside the program"

# Once set up, the listing beside the program holds the printer with the
# number the set-up gave it.
(cd "$bin" && ./bramholt-ports) >"$scratch/ports.out" 2>"$scratch/ports.err" || fail "bramholt-ports"
grep -qxF "$port $device" "$scratch/ports.out" || fail "bramholt-ports does not list $port $device"
[ "$(cd "$bin" && ./bramholt-ports --index-of "$device")" = "$port" ] ||
  fail "bramholt-ports --index-of does not give $device the number $port"

# A set-up of a folder that holds no bramholt is one no Bramholt reads: said.
elsewhere=$scratch/elsewhere
"$bin/bramholt-setup" --folder "$elsewhere" --api-key INSTALL-TEST-KEY \
  >"$scratch/elsewhere.out" 2>"$scratch/elsewhere.err" || fail "bramholt-setup --folder $elsewhere"
grep -qF "bramholt-setup: warning: $elsewhere holds no bramholt program" "$scratch/elsewhere.err" ||
  fail "no warning that $elsewhere holds no bramholt"

Xvfb -displayfd 3 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.err" &
xvfb=$!
pids+=("$xvfb")
display_or_gone() { has_line "$scratch/display" || ended "$xvfb"; }
await display_or_gone && has_line "$scratch/display" || fail "Xvfb did not start"
export DISPLAY=:$(cat "$scratch/display")

QT_QPA_PLATFORM=xcb "$bin/bramholt" >"$scratch/bramholt.out" 2>&1 &
program=$!

windows() { xdotool search --onlyvisible --class bramholt 2>/dev/null || true; }
# xdotool's --sync waits for the window; it gets the same bound as a check.
type_into() { timeout -k 30 120 xdotool windowfocus --sync "$1" key "$2"; }
shown() { [ -n "$(windows)" ] || ended "$program"; }
await shown && ! ended "$program" || fail "no window came"
box=$(windows)
# The start box asks for the printer before anything is sent to it.
[ ! -s "$scratch/printer.log" ] || fail "the printer was spoken to before the start box was closed"
type_into "$box" Return || fail "Return did not reach the start box"

# The fifteen PECTABs, slots A1 to O1, each a "P" frame.
expected=$(for slot in 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F; do echo "${slot}31"; done)
loads() { awk '$1 == "recv" && $5 == "50" { print $7 $8 }' "$scratch/printer.log"; }
loaded() { [ "$(loads)" = "$expected" ] || ended "$program"; }
await loaded && [ "$(loads)" = "$expected" ] || fail "PECTABs loaded: $(loads | tr '\n' ' ')"
# One window, not the box: the main window.
mainShown() {
  local shown
  shown=$(windows)
  { [ -n "$shown" ] && [ "$shown" != "$box" ] && [ "$(wc -l <<<"$shown")" = 1 ]; } || ended "$program"
}
await mainShown && ! ended "$program" || fail "no main window came"
type_into "$(windows)" ctrl+q || fail "Ctrl+Q did not reach the main window"

quit=yes
await ended "$program" || {
  quit=no
  stop "$program"
}
code=0
wait "$program" || code=$?
program=""
[ "$quit" = yes ] || fail "Bramholt still ran 120 s after Ctrl+Q"
[ "$code" = 0 ] || fail "Bramholt ended with code $code"
left=$(cd "$bin" && ls | tr '\n' ' ')
[ "$left" = "Bramholt.SQLITE3 Bramholt.conf bramholt bramholt-ports bramholt-setup " ] ||
  fail "left in the installation folder: $left"
echo "installed, set up, started and quit: $bin"
