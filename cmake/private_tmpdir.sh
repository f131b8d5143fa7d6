#!/bin/sh
# private_tmpdir.sh <program> <argument>...
#
# Runs a test program with TMPDIR set to a fresh folder of its own, removed with everything in it
# afterwards, and fails a run that passed but left a test scratch folder (orb-test-*) there:
# ScratchDirectory removes its folder when it dies, so one left behind names a process of this
# test that ended past its destructors or an object never destroyed. What the programs a test
# runs leave in the temp folder (a killed program's working folders) goes with the folder. The
# test data cache stays where the tests would find it under the outer temp folder, so the
# private folder never makes them render it again. A run killed by a signal ends by the same
# signal, so CTest reports it as it would.
set -u
outer=${TMPDIR:-/tmp}
case $outer in
/*) ;;
*) outer=/tmp ;;
esac
private=$(mktemp -d "$outer/orb-suite-XXXXXX") || exec "$@"
# Open to others like a temp folder, for tests whose children drop to an unprivileged user.
chmod 755 "$private"
if [ -z "${ORB_TESTDATA_DIR:-}" ]; then
  # As testdataCacheRoot() chooses: the system cache when it can be written, else the temp one.
  cache=/var/cache/orbisculp-testdata
  if ! { [ -d "$cache" ] || mkdir -p "$cache" 2>/dev/null; } || [ ! -w "$cache" ]; then
    ORB_TESTDATA_DIR=$outer/orbisculp-testdata
    export ORB_TESTDATA_DIR
  fi
fi
TMPDIR=$private "$@"
status=$?
# The scratch folders left, by name ("" for none).
scratch_left() {
  left=""
  for folder in "$private"/orb-test-*; do
    [ -e "$folder" ] && left="$left ${folder##*/}"
  done
}
# A death test's child has its folders removed by a watcher just after it ends: give it a moment.
scratch_left
tries=0
while [ -n "$left" ] && [ $tries -lt 100 ]; do
  sleep 0.1
  tries=$((tries + 1))
  scratch_left
done
rm -rf "$private"
if [ $status -gt 128 ]; then
  trap - "$((status - 128))" 2>/dev/null
  kill "-$((status - 128))" $$ 2>/dev/null
fi
if [ $status -eq 0 ] && [ -n "$left" ]; then
  echo "The test left scratch folders in its TMPDIR:$left"
  exit 1
fi
exit $status
