#!/usr/bin/env bash
# The process as a whole: exit statuses of the command line and an orderly
# stop on SIGINT and SIGTERM.
set -u
zendor=$1
failures=0

expect_status() {
  local want=$1 got=$2 what=$3
  if [[ "$got" != "$want" ]]; then
    echo "FAIL: $what: status $got, want $want"
    failures=$((failures + 1))
  fi
}

out=$("$zendor" --version 2>/dev/null); expect_status 0 $? "--version"
[[ "$out" == "version.BuildVersion "*" ["*"]" ]] || { echo "FAIL: version text: $out"; failures=$((failures + 1)); }

"$zendor" --help >/dev/null 2>&1; expect_status 0 $? "--help"

# A usage error must not reach a pipe that reads the program's output.
out=$("$zendor" --no-such-option 2>&1 >/dev/null); expect_status 255 $? "unknown option"
[[ "$out" == *"Usage: "*"error: "* ]] || { echo "FAIL: no usage and error line on standard error"; failures=$((failures + 1)); }
out=$("$zendor" --no-such-option 2>/dev/null)
[[ -z "$out" ]] || { echo "FAIL: a usage error printed on standard output: $out"; failures=$((failures + 1)); }
out=$("$zendor" --help 2>/dev/null)
[[ "$out" == "Usage: "* ]] || { echo "FAIL: --help printed nothing on standard output"; failures=$((failures + 1)); }

for sig in INT TERM; do
  log=$(mktemp)
  "$zendor" --nodelay 2>"$log" &
  pid=$!
  # The stop signals are handled from the process context on, which exists
  # before the metrics manager is made.
  for _ in $(seq 200); do grep -q '"m":"Metrics manager initialized' "$log" && break; sleep 0.05; done
  kill -s "$sig" "$pid"
  wait "$pid"; expect_status 0 $? "stop on SIG$sig"
  grep -q '"m":"shutting down"' "$log" || { echo "FAIL: SIG$sig: no shutdown entry"; cat "$log"; failures=$((failures + 1)); }
  rm -f "$log"
done

[[ $failures -eq 0 ]]
