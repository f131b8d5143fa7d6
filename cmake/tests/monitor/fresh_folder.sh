#!/bin/sh
# scripts/monitor and scripts/run start the program of the build folder that ORB_BUILD_DIR names,
# not the checkout's build/, and configure a fresh folder before they build in it. Building a
# fresh folder takes as long as a cold build: here the build step alone is a stand-in, a cmake
# first in PATH that hands every other call to the real one. In a folder the real cmake finds
# configured (a dry run of the program's target) it puts a program that says where it lies and
# starts the program of this build folder; in any other the real cmake's refusal ends the build.
# The real build step is the test Monitor.TheReadmesCommandBuildsAndStartsIt.
# Usage: fresh_folder.sh <source folder> <build folder>
set -u
source_folder=$1
build=$(cd "$2" && pwd)
real_cmake=$(command -v cmake) || { echo "cmake is not installed"; exit 1; }
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' HUP INT TERM
mkdir "$scratch/bin"
cat >"$scratch/bin/cmake" <<EOF
#!/bin/sh
if [ "\${1:-}" != "--build" ]; then
  exec "$real_cmake" "\$@"
fi
folder=\$2
target=\$(printf '%s\n' "\$@" | sed -n '/^--target\$/{n;p;}')
case \$target in
  monitor) program=src/monitor/monitor ;;
  orbisculp) program=src/app/orbisculp ;;
  *) echo "the stand-in builds monitor and orbisculp, not \$target"; exit 1 ;;
esac
"$real_cmake" --build "\$folder" --target "\$target" -- -n >/dev/null || exit 1
mkdir -p "\$(dirname "\$folder/\$program")"
printf '#!/bin/sh\necho "started: %s"\nexec "%s" "\$@"\n' "\$folder/\$program" "$build/\$program" \
  >"\$folder/\$program"
chmod +x "\$folder/\$program"
EOF
chmod +x "$scratch/bin/cmake"

# Runs scripts/$1 --help on a fresh build folder, which must start $2 there and print a line
# beginning with $3; prints what went wrong and fails otherwise.
check() {
  # Two levels that do not exist yet: the configure step makes them.
  fresh="$scratch/new/$1"
  if ! out=$(PATH="$scratch/bin:$PATH" ORB_BUILD_DIR="$fresh" ORB_JOBS=1 \
             "$source_folder/scripts/$1" --help 2>"$scratch/$1.err"); then
    echo "scripts/$1 --help failed in the fresh build folder $fresh:"
    tail -n 5 "$scratch/$1.err"
    return 1
  fi
  if ! printf '%s\n' "$out" | grep -qx "started: $fresh/$2"; then
    echo "scripts/$1 started another program than $fresh/$2:"
    printf '%s\n' "$out" | head -n 3
    return 1
  fi
  if ! printf '%s\n' "$out" | grep -q "^$3"; then
    echo "scripts/$1 printed no usage"
    return 1
  fi
}

# Both at once: each waits mostly for its configure step.
check monitor src/monitor/monitor "Usage: monitor " >"$scratch/monitor.result" &
monitor=$!
check run src/app/orbisculp "Usage: orbisculp " >"$scratch/run.result" &
run=$!
failed=0
wait "$monitor" || failed=1
wait "$run" || failed=1
cat "$scratch/monitor.result" "$scratch/run.result"
[ "$failed" = 0 ] && echo "scripts/monitor and scripts/run started the programs of fresh folders"
exit "$failed"
