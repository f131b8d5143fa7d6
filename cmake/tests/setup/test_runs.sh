#!/usr/bin/env bash
# scripts/test run twice at once on one build folder takes turns: the second says it waits and
# configures, builds and tests only once the first has ended, and both succeed. A process that a
# run leaves behind ends with the run (scripts/reaper), and the next run on that folder starts at
# once. Runs on build folders of their own go side by side. The scripts run from a copy of
# scripts/ whose setup and
# gtest-totals are stand-ins, and stand-ins first in PATH play cmake and ctest, so nothing is
# installed or built.
#
# The second run is put in the first one's way whatever the timing: it starts once the first is
# configuring, and the first goes on only when the second either waits for it or has begun to
# configure itself (a minute at most: a fail-safe, never what the test decides on).
# Usage: test_runs.sh <source folder>
set -u
source_folder=$1
scratch=$(mktemp -d) || exit 1
lingering=""
# The process the first scenario leaves behind ends with the test, whatever the run did.
trap '[ -n "$lingering" ] && kill "$lingering" 2>/dev/null; rm -rf "$scratch"' EXIT
trap 'exit 1' HUP INT TERM
root="$scratch/root"
mkdir -p "$root/scripts"
cp "$source_folder/scripts/test" "$source_folder/scripts/env.sh" "$source_folder/scripts/reaper" \
  "$root/scripts/"
printf '#!/bin/sh\nexit 0\n' >"$root/scripts/setup"
printf '#!/bin/sh\nexit 0\n' >"$root/scripts/gtest-totals"
bin="$scratch/bin"
mkdir "$bin" "$scratch/build" "$scratch/build-a" "$scratch/build-b"
# Every configure notes its build folder in calls.log; one that finds another run of its folder
# between its configure and its tests notes the overlap.
cat >"$bin/cmake" <<'EOF'
#!/usr/bin/env bash
[ "${1:-}" = --build ] && exit 0
folder=""
while [ $# -gt 0 ]; do
  [ "$1" = -B ] && folder=$2
  shift
done
echo "configure $folder" >>"$FAKE_STATE/calls.log"
if ! mkdir "$folder/inside" 2>/dev/null; then
  echo "overlap in $folder" >>"$FAKE_STATE/calls.log"
fi
if [ -n "${FAKE_RACE:-}" ] && mkdir "$FAKE_STATE/first" 2>/dev/null; then
  for ((i = 0; i < 600; i++)); do
    [ "$(grep -c "^configure " "$FAKE_STATE/calls.log")" -gt 1 ] && break
    grep -qs "waiting for another run" "$FAKE_STATE/second.err" && break
    sleep 0.1
  done
fi
EOF
cat >"$bin/ctest" <<'EOF'
#!/usr/bin/env bash
# In the build folder: the run's tests end here.
rmdir inside
if [ -n "${FAKE_LEAVE:-}" ]; then
  # A process the run leaves behind (a test's server, say), until the test ends it.
  (exec sleep 600) </dev/null >/dev/null 2>&1 &
  echo $! >"$FAKE_STATE/left"
fi
exit 0
EOF
chmod +x "$bin"/* "$root/scripts"/*

failed=0
fail() {
  echo "$1"
  failed=1
}
# Each run as a run started by a test of the suite that scripts/test runs on its own build
# folder: inside that run's lock, which must not stand for another folder's.
run() {  # state folder, run's name, build folder
  PATH="$bin:$PATH" FAKE_STATE="$1" ORB_BUILD_DIR="$3" \
    ORB_TEST_HOLDS_BUILD_LOCK="$scratch/suite-build/.test.lock" "$root/scripts/test" \
    >"$1/$2.out" 2>"$1/$2.err" </dev/null
}
# Starts two runs, the second once the first configures; their build folders $2 and $3.
two() {
  local state=$1 first second i
  run "$state" first "$2" &
  first=$!
  for ((i = 0; i < 600; i++)); do
    [ -e "$state/first" ] && break
    kill -0 "$first" 2>/dev/null || break
    sleep 0.1
  done
  run "$state" second "$3" &
  second=$!
  wait "$first" || fail "the first run failed: $(cat "$state/first.err")"
  wait "$second" || fail "the second run failed: $(cat "$state/second.err")"
}

# One build folder: they take turns.
state="$scratch/shared"
mkdir "$state"
FAKE_RACE=1 two "$state" "$scratch/build" "$scratch/build"
[ "$(grep -c "^configure $scratch/build\$" "$state/calls.log")" = 2 ] ||
  fail "not two runs configured: $(cat "$state/calls.log")"
grep -q overlap "$state/calls.log" && fail "two runs were in one build folder at once"
grep -qs "waiting for another run in $scratch/build" "$state/second.err" ||
  fail "the second run did not say it waits: $(cat "$state/second.err")"

# A run that leaves a process behind ends it and names it, then another on its folder: no wait.
state="$scratch/left"
mkdir "$state"
FAKE_LEAVE=1 run "$state" first "$scratch/build" || fail "the run failed: $(cat "$state/first.err")"
lingering=$(cat "$state/left" 2>/dev/null)
if [ -z "$lingering" ]; then
  fail "the first run started nothing to leave behind: nothing to check"
elif kill -0 "$lingering" 2>/dev/null; then
  fail "the process the run left behind still runs after it"
elif ! grep -qs "left 1 process running; ended it:" "$state/first.err"; then
  fail "the run did not name the process it ended: $(cat "$state/first.err")"
fi
run "$state" next "$scratch/build" &
next=$!
for ((i = 0; i < 600; i++)); do
  kill -0 "$next" 2>/dev/null || break
  grep -qs "waiting" "$state/next.err" && break
  sleep 0.1
done
if grep -qs "waiting" "$state/next.err"; then
  fail "a process left behind held the build folder: $(cat "$state/next.err")"
  kill "$next" 2>/dev/null
fi
wait "$next" || fail "the next run failed: $(cat "$state/next.err")"

# Build folders of their own: side by side.
state="$scratch/apart"
mkdir "$state"
FAKE_RACE=1 two "$state" "$scratch/build-a" "$scratch/build-b"
grep -qs "waiting" "$state/second.err" &&
  fail "a run waited for another build folder: $(cat "$state/second.err")"

if [ "$failed" = 0 ]; then
  echo "scripts/test: two runs on one build folder take turns, on two go side by side"
fi
exit "$failed"
