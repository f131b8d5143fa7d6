#!/bin/sh
# A check whose starter ends without collecting it (CTest stopped, or a test's shell killed at its
# time limit) ends with it, and so does every process the check started (the clang check's
# compilers): no `wait` is left to collect them, and they would take the processors for minutes.
# Its report then says why it stopped. Two checks: a single process, and one with two children
# and a grandchild (with_children.sh), which stay when the stop ends the check's own process alone.
# Usage: starter_gone.sh <background-check> <build folder> <with_children.sh>
set -u
check=$1
build=$2
with_children=$3
mkdir -p "$build" || exit 1
pidfile="$build/starter_gone.pid"
ids="$build/starter_gone.ids"
starter=""

# The start time of process $1 (the 22nd field of its stat; the 2nd, its name, may hold spaces),
# or nothing once it has ended, a zombie included: nothing may reap a killed check's orphans here.
# A pid and its start time name one process even where the pid has since gone to another.
started() {
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  set -- ${stat##*) }
  case $1 in
    Z | X) ;;
    *) echo "${20}" ;;
  esac
}

# The pids of the check's noted processes ("pid start-time" lines in $ids) that still run.
left() {
  [ -r "$ids" ] || return 0
  while read -r noted_pid noted_start; do
    if [ "$(started "$noted_pid")" = "$noted_start" ]; then
      echo "$noted_pid"
    fi
  done <"$ids"
}

# Whatever the outcome, nothing started here outlives the test: the starter, whose end stops the
# check, then what is left of the check: its process group while the process that leads it runs
# (whose pid names the group), and each noted process.
end_all() {
  [ -z "$starter" ] || kill "$starter" 2>/dev/null
  leader=""
  if [ -r "$ids" ]; then
    read -r leader leader_start <"$ids"
    if [ -n "$leader" ] && [ "$(started "$leader")" = "$leader_start" ]; then
      kill -s KILL -- "-$leader" 2>/dev/null
    fi
  fi
  for pid in $(left); do
    kill -s KILL "$pid" 2>/dev/null
  done
}
trap 'end_all; exit 1' HUP INT TERM

# Runs the check "$@" as the run $2 (label $1) from a starter that ends without collecting it,
# once the check has noted its pids in $pidfile (the check runs at the idle priority, which on a
# busy machine may come after the starter's end: a check ended before it ran would leave nothing
# to see) and the starter has noted who they are in $ids. Then collects the run and says how many
# of the check's processes were left once it had stopped.
# The deadlines are fail-safes of this test's own, never what it decides on: each event takes a
# moment, at the idle priority on a loaded machine several.
starter_gone() {
  label=$1
  name=$2
  shift 2
  rm -f "$pidfile" "$ids"
  echo "$label:"
  (
    "$check" start "$build" "$name" "$@" >/dev/null || exit $?
    tries=0
    while [ ! -s "$pidfile" ] && [ ! -e "$build/background/$name/status" ] &&
      [ $tries -lt 1200 ]; do
      sleep 0.1
      tries=$((tries + 1))
    done
    for pid in $(cat "$pidfile" 2>/dev/null); do
      start=$(started "$pid")
      [ -z "$start" ] || echo "$pid $start"
    done >"$ids"
  ) &
  starter=$!
  wait "$starter" || { end_all; exit 1; }
  starter=""
  if [ ! -s "$ids" ]; then
    echo "the check never started: nothing to check"
    cat "$build/background/$name/report.txt" 2>/dev/null
    end_all
    exit 1
  fi
  "$check" wait "$build" "$name" 120
  code=$?
  # The stop has killed them: they end as soon as they next run.
  deadline=$(($(date +%s) + 120))
  while [ -n "$(left)" ] && [ "$(date +%s)" -lt "$deadline" ]; do
    sleep 0.1
  done
  noted=$(wc -l <"$ids")
  running=$(left)
  if [ -z "$running" ]; then
    echo "wait $code, processes noted $noted, left 0"
  else
    echo "wait $code, processes noted $noted, left $(echo "$running" | wc -l) 120 s after the" \
      "stop:" $running
  fi
  end_all
}

starter_gone alone gone /bin/sh -c 'echo $$ >"$0.new" && mv "$0.new" "$0" && exec sleep 600' \
  "$pidfile"
starter_gone "with children" gone-with-children "$with_children" "$pidfile"
