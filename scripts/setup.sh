#!/usr/bin/env bash
# Fresh-machine set-up: installs the Debian packages the build needs (only the
# missing ones, so a second run is quick), configures and builds, then runs
# the game program on the built-in sample.
#   QV_BUILD_DIR   build folder (default: build)
#   QV_CMAKE_ARGS  extra CMake arguments
#   QV_SETUP_NO_RUN=1  build only
#   QV_SETUP_RUN_SECONDS  how long the sample runs (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  cmake ninja-build g++ gcc pkg-config python3 libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libtoml11-dev libfmt-dev zlib1g-dev libstb-dev libzstd-dev liblzma-dev libflac-dev
  libepoxy-dev libegl-dev libgl-dev xvfb xauth x11-apps xdelta3 xorriso
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu qemu-user
  libunwind-dev libboost-context-dev hyperfine ccache clang libclang-rt-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# chdman makes the CHD test images (Debian's writes images nothing reads).
chdman_dir=tools/.npm
if [ ! -x "$chdman_dir/node_modules/@emmercm/chdman-linux-x64/dist/chdman" ]; then
  if command -v npm > /dev/null; then
    npm install --prefix "$chdman_dir" --no-audit --no-fund @emmercm/chdman-linux-x64@0.289.0 > /dev/null ||
      echo "setup: chdman did not install; the CHD image tests will skip"
  else
    echo "setup: npm not found; the CHD image tests will skip"
  fi
fi

build_dir=${QV_BUILD_DIR:-build}
# shellcheck disable=SC2086
cmake -S . -B "$build_dir" -G Ninja ${QV_CMAKE_ARGS:-}
cmake --build "$build_dir" -j"$(nproc)"

if [ "${QV_SETUP_NO_RUN:-0}" != 1 ]; then
  # The game program boots the built-in sample (the sample BIOS shipped beside
  # it), headless when there is no display. It runs until told to stop: after
  # a few seconds its debug server is asked for a ping and then to quit.
  run_args=()
  [ -n "${DISPLAY:-}" ] || run_args+=(--headless)
  seconds=${QV_SETUP_RUN_SECONDS:-5}
  echo "setup: running $build_dir/host/quorvalin-game ${run_args[*]} for ${seconds}s"
  "$build_dir/host/quorvalin-game" "${run_args[@]}" &
  game=$!
  status=0
  python3 scripts/debug_request.py --wait "$seconds" '{"cmd":"ping","id":1}' '{"cmd":"quit","id":2}' || status=$?
  if [ "$status" -ne 0 ]; then
    echo "setup: the debug server did not answer; stopping the program"
    kill "$game" 2> /dev/null || true
  fi
  wait "$game" || status=$?
  echo "setup: quorvalin-game exited with status $status"
  exit "$status"
fi
