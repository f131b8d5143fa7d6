# Shared build environment of the project's scripts (sourced, not run).
ORB_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# ccache: paths under the checkout are hashed relative to it, so a fresh clone in another folder
# hits the cache that a developer's own builds filled.
export CCACHE_BASEDIR="$ORB_ROOT"
export CCACHE_NOHASHDIR=true
export CCACHE_COMPILERCHECK=content
# The test programs include a precompiled GoogleTest header; ccache caches such compiles only
# with these sloppiness settings.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-10G}
ORB_BUILD_DIR="${ORB_BUILD_DIR:-$ORB_ROOT/build}"
ORB_JOBS="${ORB_JOBS:-$(nproc)}"

# Configures and builds the default targets: libraries, programs and tests. The benchmarks are
# built on request (orb_build_benchmarks), not by the test command.
orb_configure_and_build() {
  cmake -S "$ORB_ROOT" -B "$ORB_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$ORB_BUILD_DIR" -j "$ORB_JOBS"
}

# Configures the build folder and builds one program and what it links (orbisculp, monitor): what
# scripts/run and scripts/monitor start. A new folder gets the project's default build type
# (RelWithDebInfo); an existing one keeps its own, so that starting a program never turns a
# developer's build into another.
orb_configure_and_build_program() {
  cmake -S "$ORB_ROOT" -B "$ORB_BUILD_DIR" -G Ninja
  cmake --build "$ORB_BUILD_DIR" -j "$ORB_JOBS" --target "$1"
}

orb_build_benchmarks() {
  if grep -q '^ORB_BUILD_BENCH:BOOL=ON' "$ORB_BUILD_DIR/CMakeCache.txt"; then
    cmake --build "$ORB_BUILD_DIR" -j "$ORB_JOBS" --target benchmarks
  fi
}
