#!/usr/bin/env bash
# Builds the Debian package tolvanpacker_<version>_<arch>.deb: installs what the build needs,
# configures a Release build with Debian's hardening flags in its own folder, builds it and runs
# CPack's DEB generator.
#   ./scripts/package.sh [BUILD_DIR]      (default: build-package; the .deb is left there)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build-package}
./scripts/deps.sh package

# Files and folders in the package get the modes Debian expects whatever the caller's umask.
umask 022
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DTOLVAN_BUILD_TESTS=OFF -DTOLVAN_BUILD_BENCH=OFF -DTOLVAN_RUN_HELPER_FROM_BUILD_TREE=OFF \
  "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags"
cmake --build "$build_dir" -j"$(nproc)"
rm -f "$build_dir"/tolvanpacker_*.deb
(cd "$build_dir" && cpack -G DEB)
ls "$build_dir"/tolvanpacker_*.deb
