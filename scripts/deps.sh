#!/usr/bin/env bash
# Installs the Debian 12 packages a purpose needs: "build" (compile and run the programs),
# "package" (build the Debian package) or "test" (everything the test suite runs for real: Wine,
# MinGW, Xvfb, shellcheck, the package's checkers, ...).
# Skips apt-get entirely when every package is already there.
set -euo pipefail

purpose=${1:-build}

build_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev
  qt6-qpa-plugins fonts-dejavu-core
  libarchive-dev libssl-dev libxcb1-dev
)
# dpkg-shlibdeps and dpkg-buildflags (dpkg-dev); file, which CPack asks what is a program.
package_packages=(dpkg-dev file)
test_packages=(
  "${package_packages[@]}"
  lintian appstream man-db groff-base bash-completion
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  wine64 wine g++-mingw-w64-x86-64
  xvfb xauth x11-apps x11-utils imagemagick
  shellcheck python3 curl xz-utils tar coreutils openssl ca-certificates
  btrfs-progs util-linux procps strace desktop-file-utils
  qt6-base-private-dev dbus at-spi2-core python3-pyatspi icoutils libglib2.0-bin
  nsis wixl g++-mingw-w64-i686 clang-format clang-tidy-19 ccache xdg-utils mono-mcs
  zstd openbox qt6-l10n-tools
)

packages=("${build_packages[@]}")
case "$purpose" in
  package) packages+=("${package_packages[@]}") ;;
  test) packages+=("${test_packages[@]}") ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
# Wine is taken with what it recommends (its fonts, gnutls, ...), as a user installing it would;
# everything else without, to keep the install small.
recommended=()
plain=()
for p in "${missing[@]}"; do
  case "$p" in
    wine|wine64) recommended+=("$p") ;;
    *) plain+=("$p") ;;
  esac
done
if [ ${#plain[@]} -gt 0 ]; then
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${plain[@]}"
fi
if [ ${#recommended[@]} -gt 0 ]; then
  "${sudo[@]}" apt-get install -y -qq "${recommended[@]}"
fi
