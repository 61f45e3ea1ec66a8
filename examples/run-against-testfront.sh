#!/usr/bin/env bash
# Starts the test front on a loopback port, runs the trading sample and then the market-data
# sample against it, shows what each printed and what the front saw, and stops the front.
#   run-against-testfront.sh FRONT_PROGRAM TRADER_SAMPLE MD_SAMPLE WORK_DIR
# The samples' counter files go to WORK_DIR. Paths may be relative to the caller's folder. Exits
# non-zero when a sample fails.
set -euo pipefail

# The path made absolute, as the script changes folder before it runs the programs; a program
# named without a folder is left to the search path.
absolute() {
  case $1 in
    /*) printf '%s\n' "$1" ;;
    */*) printf '%s\n' "$PWD/$1" ;;
    *) printf '%s\n' "$1" ;;
  esac
}
front=$(absolute "$1") trader=$(absolute "$2") md=$(absolute "$3") work=$4
mkdir -p "$work"
cd "$work"

# Depth snapshots of the subscribed instruments, one package a second.
"$front" --port 0 --seconds 120 --depth-feed snapshot --depth-rate 1 >front.log 2>&1 &
front_pid=$!
trap 'kill "$front_pid" 2>/dev/null || true; wait "$front_pid" 2>/dev/null || true' EXIT

port=""
for _ in $(seq 100); do  # up to 10 seconds for the line naming the port
  port=$(sed -n 's/^qomet test front listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' front.log)
  [ -n "$port" ] && break
  kill -0 "$front_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "the test front did not start:"
  cat front.log
  exit 1
fi
echo "=== test front listening on 127.0.0.1:$port"

status=0
echo "=== trading sample"
timeout 60 "$trader" "tcp://127.0.0.1:$port" | tee trader.log || status=1
echo "=== market-data sample (3 seconds of depth data)"
timeout 60 "$md" "tcp://127.0.0.1:$port" 3 | tee md.log || status=1

# The session reads as one with a front: each answer once, the order's own instrument and
# values, its return, the position in its instrument, the subscribed instruments echoed.
expect() {  # expect COUNT FILE LINE: the line (a regular expression) COUNT times in FILE
  local seen
  seen=$(grep -cE -- "$3" "$2" || true)
  if [ "$seen" != "$1" ]; then
    echo "expected $1 line(s) matching '$3' in $2, found $seen"
    status=1
  fi
}
expect 1 trader.log '^order insert answered: ref 1, buy 1 rb2701 at 3500.0$'
expect 1 trader.log '^order 1 status 3: .*\(rb2701, 0 traded, 1 left\)$'
expect 1 trader.log '^position in rb2701: 0 '
expect 1 trader.log '^logging in: sent$'
expect 1 trader.log '^logged out$'
expect 1 md.log '^subscribing to 3 instruments: sent$'
expect 1 md.log '^unsubscribing from 3 instruments: sent$'
for instrument in rb2701 cu2702 IF2612; do
  expect 1 md.log "^subscribed $instrument: ok$"
  expect 1 md.log "^unsubscribed $instrument$"
done
expect 1 md.log '^logged out$'

kill "$front_pid" 2>/dev/null || true
wait "$front_pid" 2>/dev/null || true
trap - EXIT
echo "=== what the test front saw"
cat front.log
[ $status -eq 0 ] && echo "=== both samples ran" || echo "=== a sample failed"
exit $status
