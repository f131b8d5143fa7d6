#!/bin/sh
# A check whose starter ends without collecting it (CTest stopped, or a test's shell killed at its
# time limit) ends with it: no `wait` is left to collect it, and it would take the processors for
# minutes. Its report then says why it stopped.
# Usage: starter_gone.sh <background-check> <build folder>
set -u
check=$1
build=$2
mkdir -p "$build" || exit 1
pidfile="$build/starter_gone.pid"
rm -f "$pidfile"
# Whatever the outcome, nothing started here outlives the test: the check and the process that
# runs it, while they run.
end_check() {
  kill "$(cat "$pidfile" 2>/dev/null)" "$(cat "$build/background/gone/pid" 2>/dev/null)" \
    2>/dev/null
}
trap 'end_check; exit 1' HUP INT TERM
# The starter: a shell that runs the start and ends once the check has noted its pid (the check
# runs at the idle priority, which on a busy machine may come after the starter's end: a check
# ended before it ran would leave nothing to see). The check then runs on.
# The deadlines are fail-safes of this test's own, never what it decides on: each event takes a
# moment, at the idle priority on a loaded machine several.
PIDFILE=$pidfile /bin/sh -c '"$@" || exit $?
  tries=0
  while [ ! -s "$PIDFILE" ] && [ $tries -lt 1200 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done' starter "$check" start "$build" gone \
  /bin/sh -c 'echo $$ >"$0.new" && mv "$0.new" "$0" && exec sleep 600' "$pidfile" >/dev/null ||
  exit 1
pid=$(cat "$pidfile" 2>/dev/null)
if [ -z "$pid" ]; then
  echo "the check never started: nothing to check"
  end_check
  exit 1
fi
tries=0
while kill -0 "$pid" 2>/dev/null && [ $tries -lt 1200 ]; do
  sleep 0.1
  tries=$((tries + 1))
done
if kill -0 "$pid" 2>/dev/null; then
  echo "the check still runs 120 s after the process that started it ended"
  end_check
  exit 1
fi
"$check" wait "$build" gone 120
echo "wait $?"
