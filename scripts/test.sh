#!/usr/bin/env bash
# Builds (incrementally) and runs the whole test suite; ends with ctest's summary.
#   QV_BUILD_DIR, QV_CMAKE_ARGS as for setup.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${QV_BUILD_DIR:-build}
# shellcheck disable=SC2086
cmake -S . -B "$build_dir" -G Ninja ${QV_CMAKE_ARGS:-} > /dev/null
cmake --build "$build_dir" -j"$(nproc)"
cd "$build_dir"
SDL_AUDIODRIVER=dummy ctest --output-on-failure -j"$(nproc)"
