#!/usr/bin/env bash
# scripts/setup installs what building and running need, and with --tests what testing adds: on
# a machine that lacks a package of each road (POV-Ray, the sample scene's renderer; COLMAP, a
# benchmark's peer), the npm oracles and the test data, `scripts/setup` installs POV-Ray alone
# and fetches nothing, while `scripts/setup --tests` installs both, the npm oracles and the test
# data. `--list` prints a road's packages and installs nothing. Two `scripts/setup --tests` at once
# install the npm oracles once: the second waits for the first, then finds them. Stand-ins first
# in PATH play apt-get, dpkg-query (the two packages missing), npm and sudo, so nothing is
# installed.
# Usage: roads.sh <source folder>
set -u
setup="$1/scripts/setup"
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' HUP INT TERM
bin="$scratch/bin"
mkdir "$bin"
# Every apt-get and npm call goes to calls.log as one line: the command and its packages.
cat >"$bin/apt-get" <<'EOF'
#!/usr/bin/env bash
words=()
for a in "$@"; do
  case $a in -*) ;; *) words+=("$a") ;; esac
done
echo "apt-get ${words[*]}" >>"$FAKE_STATE/calls.log"
[ "${words[0]}" = download ] && exit 1  # fetch-testdata's: nothing is fetched
exit 0
EOF
# With FAKE_NPM_RACE set the first npm install is in a second setup's way whatever the timing:
# it goes on once that setup waits for it (or has called npm itself), and then installs the
# oracles' package files (a minute's wait at most: a fail-safe, never the test's verdict).
cat >"$bin/npm" <<'EOF'
#!/usr/bin/env bash
echo "npm $*" >>"$FAKE_STATE/calls.log"
[ -n "${FAKE_NPM_RACE:-}" ] || exit 0
touch "$FAKE_STATE/npm-started"
for ((i = 0; i < 600; i++)); do
  [ "$(grep -c '^npm' "$FAKE_STATE/calls.log")" -gt 1 ] && break
  grep -qs "waiting for another npm install" "$FAKE_STATE/second.err" && break
  sleep 0.1
done
prefix=""
while [ $# -gt 0 ]; do
  [ "$1" = --prefix ] && prefix=$2
  shift
done
for package in laz-perf xatlas-web; do
  mkdir -p "$prefix/node_modules/$package"
  echo '{}' >"$prefix/node_modules/$package/package.json"
done
EOF
cat >"$bin/dpkg-query" <<'EOF'
#!/bin/sh
for a in "$@"; do last=$a; done
case $last in povray | colmap) ;; *) printf 'install ok installed' ;; esac
EOF
printf '#!/bin/sh\nexec "$@"\n' >"$bin/sudo"
chmod +x "$bin"/*

failed=0
# Runs scripts/setup with the arguments after $1 in a fresh state folder named $1; its calls.
calls() {
  local state="$scratch/$1"
  shift
  mkdir "$state"
  if ! PATH="$bin:$PATH" FAKE_STATE="$state" ORB_TESTDATA_DIR="$state/cache" \
       "$setup" "$@" >"$state/out" 2>"$state/err" </dev/null; then
    echo "scripts/setup $* failed:"
    sed 's/^/  /' "$state/err" | head -n 8
    failed=1
  fi
  cat "$state/calls.log" 2>/dev/null
}
# Fails unless `text` ($2) holds a line matching $3 (grep -E) exactly when $4 is "yes".
expect() {
  local found=no
  printf '%s\n' "$2" | grep -Eq -- "$3" && found=yes
  if [ "$found" != "$4" ]; then
    echo "$1: a line matching '$3' $([ "$4" = yes ] && echo "missing" || echo "present"):"
    printf '%s\n' "$2" | sed 's/^/  /' | head -n 8
    failed=1
  fi
}

run=$(calls run)
expect "scripts/setup" "$run" "^apt-get install povray$" yes
expect "scripts/setup" "$run" "colmap" no
expect "scripts/setup" "$run" "^apt-get download" no
expect "scripts/setup" "$run" "^npm" no
tests=$(calls tests --tests)
expect "scripts/setup --tests" "$tests" "^apt-get install povray colmap$" yes
expect "scripts/setup --tests" "$tests" "^apt-get download " yes
expect "scripts/setup --tests" "$tests" "^npm install .*laz-perf@.*xatlas-web@" yes
listed=$(calls list --list)
expect "scripts/setup --list" "$listed" "." no
run_list=$(PATH="$bin:$PATH" "$setup" --list)
test_list=$(PATH="$bin:$PATH" "$setup" --list --tests)
expect "scripts/setup --list" "$run_list" "^povray$" yes
expect "scripts/setup --list" "$run_list" "^colmap$" no
expect "scripts/setup --list --tests" "$test_list" "^colmap$" yes
expect "scripts/setup --list --tests" "$test_list" "^povray$" yes

# Two setups --tests at once (two runs of scripts/test on a new machine): the second waits for
# the first's npm install into the shared folder and then finds the oracles; npm runs once.
state="$scratch/two"
mkdir "$state"
PATH="$bin:$PATH" FAKE_STATE="$state" FAKE_NPM_RACE=1 ORB_TESTDATA_DIR="$state/cache" \
  "$setup" --tests >"$state/first.out" 2>"$state/first.err" </dev/null &
first=$!
for ((i = 0; i < 600; i++)); do
  [ -e "$state/npm-started" ] && break
  kill -0 "$first" 2>/dev/null || break
  sleep 0.1
done
PATH="$bin:$PATH" FAKE_STATE="$state" FAKE_NPM_RACE=1 ORB_TESTDATA_DIR="$state/cache" \
  "$setup" --tests >"$state/second.out" 2>"$state/second.err" </dev/null &
second=$!
for run in first second; do
  pid=$first
  [ "$run" = second ] && pid=$second
  if ! wait "$pid"; then
    echo "two scripts/setup --tests at once: the $run failed:"
    sed 's/^/  /' "$state/$run.err" | head -n 8
    failed=1
  fi
done
both=$(cat "$state/calls.log" 2>/dev/null)
if [ "$(printf '%s\n' "$both" | grep -c '^npm install')" != 1 ]; then
  echo "two scripts/setup --tests at once: npm install ran other than once:"
  printf '%s\n' "$both" | grep '^npm' | sed 's/^/  /'
  failed=1
fi
expect "the second of two scripts/setup --tests" "$(cat "$state/second.err")" \
  "waiting for another npm install" yes

if [ "$failed" = 0 ]; then
  echo "setup: the run road installs what running needs, --tests what testing adds"
fi
exit "$failed"
