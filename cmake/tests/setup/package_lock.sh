#!/usr/bin/env bash
# scripts/setup on a machine where another process holds a package lock (a new machine's
# automatic updates): it runs apt-get again while the lock is held, saying once for each holder
# who holds it, and gives up after its 120 waits of 5 seconds, naming the holder; any other
# failure of apt-get ends it at once with apt-get's own message. Stand-ins first in PATH play
# apt-get (held for a given number of tries of each command), dpkg-query (one package missing),
# sudo and sleep (which only counts the waits), so nothing is installed and nothing waits.
# Usage: package_lock.sh <source folder>
set -u
setup="$1/scripts/setup"
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' HUP INT TERM
bin="$scratch/bin"
mkdir "$bin"
# Every command apt-get is given goes to apt-get.log. FAKE_HELD="update:N:PROCESS ..." holds the
# lock for the first N tries of that command, by PROCESS (a word, or "-" for a holder apt-get
# cannot name); FAKE_FAIL=command makes that command fail otherwise.
cat >"$bin/apt-get" <<'EOF'
#!/usr/bin/env bash
command=""
for a in "$@"; do
  case $a in -*) ;; *) command=$a; break ;; esac
done
echo "$command" >>"$FAKE_STATE/apt-get.log"
[ "$command" = download ] && exit 1  # fetch-testdata's: nothing is fetched
tries=$(grep -cx "$command" "$FAKE_STATE/apt-get.log")
lock=/var/lib/dpkg/lock-frontend
[ "$command" = update ] && lock=/var/lib/apt/lists/lock
for held in $FAKE_HELD; do
  IFS=: read -r what count who <<<"$held"
  if [ "$what" = "$command" ] && [ "$tries" -le "$count" ]; then
    if [ "$who" = - ]; then
      echo "E: Could not get lock $lock - open (11: Resource temporarily unavailable)" >&2
    else
      echo "E: Could not get lock $lock. It is held by process 812 ($who)" >&2
    fi
    echo "E: Unable to lock the administration directory, is another process using it?" >&2
    exit 100
  fi
done
if [ "$command" = "${FAKE_FAIL:-}" ]; then
  echo "E: Unable to locate package povray" >&2
  exit 100
fi
exit 0
EOF
cat >"$bin/dpkg-query" <<'EOF'
#!/bin/sh
for a in "$@"; do last=$a; done
[ "$last" = povray ] || printf 'install ok installed'
EOF
printf '#!/bin/sh\necho "$1" >>"$FAKE_STATE/sleep.log"\n' >"$bin/sleep"
printf '#!/bin/sh\nexec "$@"\n' >"$bin/sudo"
chmod +x "$bin"/*
# The npm oracles are there already.
cache="$scratch/cache"
for module in laz-perf xatlas-web; do
  mkdir -p "$cache/npm/node_modules/$module"
  echo '{}' >"$cache/npm/node_modules/$module/package.json"
done

failed=0
# Runs scripts/setup with FAKE_HELD=$2 and FAKE_FAIL=$3; checks its exit status ($4), the
# commands apt-get was given ($5, space-separated), how many waits it made ($6) and that its
# standard error holds each line of $7 as a whole line.
check() {
  local name=$1 status=0 state="$scratch/$1"
  mkdir "$state"
  PATH="$bin:$PATH" FAKE_STATE="$state" FAKE_HELD=$2 FAKE_FAIL=$3 ORB_TESTDATA_DIR="$cache" \
    "$setup" >"$state/out" 2>"$state/err" </dev/null || status=$?
  local commands waits
  commands=$(grep -vx download "$state/apt-get.log" 2>/dev/null | tr '\n' ' ')
  waits=$(grep -c . "$state/sleep.log" 2>/dev/null)
  local wrong=""
  [ "$status" = "$4" ] || wrong="$wrong exit status $status, not $4;"
  [ "$commands" = "$5 " ] || wrong="$wrong apt-get ran: $commands;"
  [ "${waits:-0}" = "$6" ] || wrong="$wrong ${waits:-0} waits, not $6;"
  grep -qvx 5 "$state/sleep.log" 2>/dev/null && wrong="$wrong a wait of another length;"
  while IFS= read -r line; do
    [ -z "$line" ] || grep -qxF -- "$line" "$state/err" || wrong="$wrong no line: $line;"
  done <<<"$7"
  local said
  said=$(grep -c '^setup: waiting' "$state/err")
  [ "$said" = "$(grep -c '^setup: waiting' <<<"$7")" ] || wrong="$wrong $said waiting lines;"
  if [ -n "$wrong" ]; then
    echo "$name:$wrong"
    sed 's/^/  /' "$state/err" | grep -v fetch-testdata | head -n 12
    failed=1
  fi
}

front="/var/lib/dpkg/lock-frontend held by process 812"
lists="/var/lib/apt/lists/lock held by process 812"
waiting="setup: waiting for the package lock"
gave_up="setup: apt-get install gave up after 10 minutes: the package lock"
again="let it finish (a new machine's automatic updates), then run scripts/setup again"
updates_then_installs=(
  "update:2:unattended-upgr install:1:apt-get" ""
  0 "update update update install install" 3
  "$waiting $lists (unattended-upgr) (apt-get update, at most 10 minutes)
$waiting $front (apt-get) (apt-get install, at most 10 minutes)")
check "update and install held" "${updates_then_installs[@]}"
# The holder changes while the script waits, and one apt-get cannot name.
check "holder changes" "install:1:unattended-upgr install:2:dpkg install:3:-" "" \
  0 "update install install install install" 3 \
  "$waiting $front (unattended-upgr) (apt-get install, at most 10 minutes)
$waiting $front (dpkg) (apt-get install, at most 10 minutes)
$waiting /var/lib/dpkg/lock-frontend held by another process (apt-get install, at most 10 minutes)"
# The last try of the ten minutes gets the lock; one more held try is one too many.
check "released at the last try" "install:120:unattended-upgr" "" \
  0 "update $(printf 'install %.0s' {1..120})install" 120 \
  "$waiting $front (unattended-upgr) (apt-get install, at most 10 minutes)"
check "never released" "install:121:unattended-upgr" "" \
  100 "update $(printf 'install %.0s' {1..120})install" 120 \
  "$waiting $front (unattended-upgr) (apt-get install, at most 10 minutes)
$gave_up $front (unattended-upgr); $again
E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 812 (unattended-upgr)"
# Another failure is apt-get's to tell, at once.
check "another failure" "" install 100 "update install" 0 \
  "E: Unable to locate package povray"
check "free locks" "" "" 0 "update install" 0 ""

if [ "$failed" = 0 ]; then
  echo "setup: waits for a held package lock and names its holder"
fi
exit "$failed"
