#!/usr/bin/env bash
# scripts/test stopped while its tests run ends every process it started, however it is stopped:
# SIGTERM to it, Ctrl-C (SIGINT to its process group), SIGTERM to CTest alone (which then ends
# without its tests). The run's CTest is a stand-in first in PATH that starts a test, which
# starts a server in a session of its own, and a check started detached (double fork, a session
# of its own), and waits; the scripts run from a copy of scripts/ whose setup and gtest-totals are
# stand-ins, and a stand-in plays cmake, so nothing is installed or built. Every process the run
# starts carries a mark in its environment, by which the test finds what is left.
# Usage: stopped_runs.sh <source folder>
set -u
source_folder=$1
scratch=$(mktemp -d) || exit 1
mark_name=ORB_STOPPED_RUN_MARK
# The marked processes still running (zombies have ended), one pid a line.
marked() {
  local file pid state
  for file in $(grep -lsxz "$mark_name=$1" /proc/[0-9]*/environ); do
    pid=${file#/proc/}
    pid=${pid%/environ}
    state=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -c1)
    [ -n "$state" ] && [ "$state" != Z ] && echo "$pid"
  done
}
# Nothing the test started outlives it, whatever it found.
end_marked() {
  local pid
  for pid in $(marked "$1"); do
    kill -KILL "$pid" 2>/dev/null
  done
}
marks=""
trap 'for m in $marks; do end_marked "$m"; done; rm -rf "$scratch"' EXIT
trap 'exit 1' HUP INT TERM
root="$scratch/root"
mkdir -p "$root/scripts"
cp "$source_folder/scripts/test" "$source_folder/scripts/env.sh" "$source_folder/scripts/reaper" \
  "$root/scripts/"
printf '#!/bin/sh\nexit 0\n' >"$root/scripts/setup"
printf '#!/bin/sh\nexit 0\n' >"$root/scripts/gtest-totals"
bin="$scratch/bin"
mkdir "$bin"
printf '#!/bin/sh\nexit 0\n' >"$bin/cmake"
cat >"$bin/ctest" <<'EOF'
#!/usr/bin/env bash
# A test that starts a server in a session of its own, and a check started detached.
bash -c 'setsid sleep 600 </dev/null >/dev/null 2>&1 & exec sleep 600' </dev/null >/dev/null 2>&1 &
setsid bash -c '(exec sleep 600) </dev/null >/dev/null 2>&1 & exit 0' </dev/null >/dev/null 2>&1
echo $$ >"$FAKE_STATE/ctest.new"
mv "$FAKE_STATE/ctest.new" "$FAKE_STATE/ctest"
wait
EOF
chmod +x "$bin"/* "$root/scripts"/*

failed=0
fail() {
  echo "$1"
  failed=1
}
# A run stopped by `how` (top: SIGTERM to scripts/test; group: SIGINT to its process group;
# ctest: SIGTERM to CTest) ends, and within 30 s nothing it started runs. The deadlines are the
# test's own: each event takes a moment.
stopped_run() {
  local how=$1 state="$scratch/$1" mark="$$-$1" top i left
  mkdir "$state"
  marks="$marks $mark"
  set -m  # the run's process group of its own, as a terminal's job
  env "$mark_name=$mark" PATH="$bin:$PATH" FAKE_STATE="$state" ORB_BUILD_DIR="$scratch/build-$how" \
    "$root/scripts/test" >"$state/out" 2>"$state/err" </dev/null &
  top=$!
  set +m
  for ((i = 0; i < 600; i++)); do
    [ -s "$state/ctest" ] && break
    kill -0 "$top" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$state/ctest" ] || [ "$(marked "$mark" | wc -l)" -lt 5 ]; then
    fail "$how: the run's tests never started: nothing to check: $(cat "$state/err")"
    kill -KILL -- "-$top" 2>/dev/null
    return
  fi
  case $how in
  top) kill -TERM "$top" ;;
  group) kill -INT -- "-$top" ;;
  ctest) kill -TERM "$(cat "$state/ctest")" ;;
  esac
  for ((i = 0; i < 600; i++)); do
    kill -0 "$top" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$top" 2>/dev/null; then
    fail "$how: the run did not end within a minute"
    kill -KILL -- "-$top" 2>/dev/null
  fi
  wait "$top" 2>/dev/null
  for ((i = 0; i < 300; i++)); do
    left=$(marked "$mark")
    [ -z "$left" ] && break
    sleep 0.1
  done
  if [ -n "$left" ]; then
    fail "$how: still running 30 s after the run ended:$(for p in $left; do
      printf '\n  %s %s' "$p" "$(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)"
    done)"
  fi
  end_marked "$mark"
}
stopped_run top
stopped_run group
stopped_run ctest

if [ "$failed" = 0 ]; then
  echo "scripts/test: a stopped run ends everything it started"
fi
exit "$failed"
