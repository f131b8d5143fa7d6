#!/usr/bin/env bash
# The UV atlas of the main job's model in one command: builds orbisculp and uv_atlas_bench, runs
# examples/process_photos.py into OUTPUT when OUTPUT holds no model yet (kept for later runs),
# then maps that model as the Build UV task does, on one thread and on four pinned to CORES, in
# ROUNDS alternating rounds (every round's times printed, then their medians), the load average
# printed before and after. PEERS (default blender) are run once beside ours on the same model;
# PEERS= runs none.
#   bench/uv_atlas_main_job.sh [OUTPUT] [ROUNDS] [CORES]
#   defaults: /tmp/uv_atlas_main_job, 3, 0-3
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/env.sh"
output="${1:-/tmp/uv_atlas_main_job}"
rounds="${2:-3}"
cores="${3:-0-3}"
peers="${PEERS-blender}"
cmake -S "$ORB_ROOT" -B "$ORB_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build "$ORB_BUILD_DIR" -j "$ORB_JOBS" --target orbisculp uv_atlas_bench >&2
if [ ! -f "$output/project.files/0/0/model/model.zip" ]; then
  mkdir -p "$output"
  "$ORB_BUILD_DIR/src/app/orbisculp" --script "$ORB_ROOT/examples/process_photos.py" "$output/" >&2
fi
echo "load before: $(uptime | sed 's/.*load average: //')"
# --benchmark_filter=none: the rounds above are the figures; Google Benchmark's own runs of one
# thread and four would only repeat them.
OMP_NUM_THREADS=4 taskset -c "$cores" "$ORB_BUILD_DIR/bench/uv_atlas_bench" \
  --main-job="$output" --threads=4 --rounds="$rounds" --peers="$peers" \
  --benchmark_filter=none 2>&1 | grep -v "^Failed to match any benchmarks"
echo "load after: $(uptime | sed 's/.*load average: //')"
