#!/usr/bin/env bash
# Installs everything the tests need, builds with warnings as errors, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh test
# A compiler cache keyed on paths relative to the tree, so that a fresh clone of the same sources
# (as CI makes for every run) compiles only what changed.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DTOLVAN_WARNINGS_AS_ERRORS=ON -DTOLVAN_BUILD_BENCH=ON "${launcher[@]}"
cmake --build build-test -j"$(nproc)"
cd build-test
ctest --output-on-failure --timeout 900 "$@"
