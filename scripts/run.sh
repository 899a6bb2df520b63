#!/usr/bin/env bash
# Installs what the build needs, builds TolvanPacker in Release and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh build
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTOLVAN_BUILD_TESTS=OFF
cmake --build build-release -j"$(nproc)"

if [ -x build-release/src/ui/tolvanpacker ]; then
  exec build-release/src/ui/tolvanpacker "$@"
fi
exec build-release/src/cli/tolvanpack --help
