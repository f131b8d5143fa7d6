#!/bin/sh
# scripts/monitor builds the monitor before it starts it: a program older than what it links is
# linked anew, then started (its usage, which needs no display, on standard output). The program
# is dated back rather than removed: other tests run it meanwhile, and a new link replaces the
# file whole, while a removed one would fail them until it is back.
# Usage: builds_and_starts.sh <source folder> <build folder>
set -u
monitor="$2/src/monitor/monitor"
old=946684800  # 2000-01-01, before anything a build links
touch -c -d "@$old" "$monitor" || exit 1
out=$(ORB_BUILD_DIR="$2" ORB_JOBS=1 "$1/scripts/monitor" --help) || exit 1
if ! printf '%s\n' "$out" | grep '^Usage: monitor '; then
  echo "scripts/monitor printed no usage"
  exit 1
fi
if [ ! -e "$monitor" ] || [ "$(stat -c %Y "$monitor")" -le "$old" ]; then
  echo "scripts/monitor started $monitor without building it"
  exit 1
fi
