#!/usr/bin/env bash
# scripts/fetch-testdata run twice at once into one fresh cache (two runs of scripts/test on a new
# machine): both end with success and every package whole, the second having waited for the
# first. A package folder without its marker (left half made) is replaced whole, and a fetch that
# stops in an unpack leaves no folder of that package and nothing of its own in the cache; the
# next fetch makes it. Stand-ins first in PATH play apt-get (an empty package file) and dpkg -x
# (two files per package, written one after the other).
#
# The second run is put in the first one's way whatever the timing: it starts once the first
# unpack is half done, and that unpack goes on only when the second run either waits for the
# first (the cache's lock) or has started an unpack of its own, whereupon the first looks whether
# its half survived. Every other unpack waits until the first has ended. The waits end on those
# events; their minute is a fail-safe, never what the test decides on.
# Usage: fetch_race.sh <source folder>
set -u
fetch="$1/scripts/fetch-testdata"
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' HUP INT TERM
bin="$scratch/bin"
mkdir "$bin"
cat >"$bin/apt-get" <<'EOF'
#!/usr/bin/env bash
# apt-get download -qq PACKAGE
for a in "$@"; do
  case $a in -*) ;; *) last=$a ;; esac
done
: >"$last.deb"
EOF
cat >"$bin/dpkg" <<'EOF'
#!/usr/bin/env bash
# dpkg -x PACKAGE.deb FOLDER
package=$(basename "$2" .deb)
files="$3/usr/share/$package"
await() {
  local i
  for ((i = 0; i < 600; i++)); do
    eval "$1" && return 0
    sleep 0.1
  done
  return 1
}
if [ "$package" = "${FAKE_FAIL:-}" ]; then
  mkdir -p "$files" && echo one >"$files/part1"
  echo "dpkg: error: stopped in the unpack of $package" >&2
  exit 2
fi
if [ -n "${FAKE_RACE:-}" ] && mkdir "$FAKE_STATE/first" 2>/dev/null; then
  trap 'touch "$FAKE_STATE/first/done"' EXIT
  mkdir -p "$files" && echo one >"$files/part1" || exit 2
  touch "$FAKE_STATE/first/half"
  await '[ -e "$FAKE_STATE/second" ] || grep -qs "waiting for another fetch" "$FAKE_STATE/b.err"'
  if [ ! -e "$files/part1" ]; then
    echo "dpkg: error: $files was removed while it was unpacked" >&2
    exit 2
  fi
  echo two >"$files/part2" || exit 2
  exit 0
fi
if [ -n "${FAKE_RACE:-}" ]; then
  touch "$FAKE_STATE/second"
  await '[ -e "$FAKE_STATE/first/done" ]'
fi
mkdir -p "$files" && echo one >"$files/part1" && echo two >"$files/part2"
EOF
chmod +x "$bin"/*

failed=0
fail() {
  echo "$1"
  failed=1
}
# Every package folder of the cache $1 holds its marker and both its files, and nothing but the
# package folders and the lock is left in it; the folders are listed in $2.
check_whole() {
  local cache="$1" listing="$2" entry name
  : >"$listing"
  for entry in "$cache"/* "$cache"/.[!.]*; do
    [ -e "$entry" ] || continue
    name=$(basename "$entry")
    case $name in
      .fetch.lock) continue ;;
      .*)
        fail "left in the cache: $name"
        continue
        ;;
    esac
    echo "$name" >>"$listing"
    if [ ! -e "$entry/.unpacked" ] || [ "$(cat "$entry/usr/share/$name/part1" 2>/dev/null)" != one ] ||
       [ "$(cat "$entry/usr/share/$name/part2" 2>/dev/null)" != two ] ||
       [ "$(find "$entry" -type f | wc -l)" != 3 ]; then
      fail "$name is not whole: $(cd "$entry" && find . -type f | sort | tr '\n' ' ')"
    fi
  done
  if [ ! -s "$listing" ]; then
    fail "no package was fetched into $cache: nothing to check"
  fi
}
run_fetch() {  # state folder, then the run's name: its output in <state>/<name>.out and .err
  PATH="$bin:$PATH" FAKE_STATE="$1" ORB_TESTDATA_DIR="$1/cache" "$fetch" \
    >"$1/$2.out" 2>"$1/$2.err" </dev/null
}

# Two at once, the first holding an old half folder of one package.
state="$scratch/race"
mkdir -p "$state/cache/rawtran-doc/usr"
echo half >"$state/cache/rawtran-doc/usr/stale"
export FAKE_RACE=1
run_fetch "$state" a &
first=$!
for ((i = 0; i < 600; i++)); do
  [ -e "$state/first/half" ] && break
  kill -0 "$first" 2>/dev/null || break
  sleep 0.1
done
run_fetch "$state" b &
second=$!
wait "$first" || fail "the first fetch failed: $(cat "$state/a.err")"
wait "$second" || fail "the second fetch failed: $(cat "$state/b.err")"
unset FAKE_RACE
check_whole "$state/cache" "$state/listing"
grep -qs "waiting for another fetch" "$state/b.err" ||
  fail "the second fetch did not wait for the first: $(cat "$state/b.err")"

# One that stops in an unpack, then one that goes on.
state="$scratch/stopped"
mkdir "$state"
if FAKE_FAIL=opencv-doc run_fetch "$state" stopped; then
  fail "a fetch whose unpack failed reported success"
fi
[ -e "$state/cache/opencv-doc" ] && fail "a stopped unpack left opencv-doc: $(find "$state/cache/opencv-doc" -type f)"
run_fetch "$state" again || fail "the fetch after a stopped one failed: $(cat "$state/again.err")"
check_whole "$state/cache" "$state/listing"
grep -qx opencv-doc "$state/listing" || fail "the fetch after a stopped one did not make opencv-doc"

if [ "$failed" = 0 ]; then
  echo "fetch-testdata: two fetches at once both end whole ($(wc -l <"$scratch/race/listing") packages)"
fi
exit "$failed"
