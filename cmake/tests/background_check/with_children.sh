#!/bin/sh
# A check that runs processes of its own, as the clang check runs its compilers: two children and
# a child with a child of its own. Once they all run, it notes their pids, its own first, in
# <pid file> (whole or not at all) and waits for them.
# Usage: with_children.sh <pid file>
set -u
out=$1
sleep 600 &
first=$!
sleep 600 &
second=$!
# The grandchild's pid comes back through a pipe: the read waits for it, no polling.
rm -f "$out.fifo"
mkfifo "$out.fifo" || exit 1
/bin/sh -c 'sleep 600 & echo "$$ $!" >"$0"; wait' "$out.fifo" &
read -r third <"$out.fifo"
rm -f "$out.fifo"
echo "$$ $first $second $third" >"$out.new" && mv "$out.new" "$out" || exit 1
wait
