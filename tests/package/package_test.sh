#!/usr/bin/env bash
# The Debian package, built as the README says (scripts/package.sh), checked as Debian checks
# one (lintian, appstreamcli, desktop-file-validate, man), and run from a root it was unpacked
# into, away from any build tree: the programs must find their run helper from where they are.
#   package_test.sh SOURCE_DIR PACKAGE_BUILD_DIR VERSION BUILT_TOLVANPACK
set -uo pipefail

src=$1
build=$2
version=$3
built=$4
failures=0
fail()
{
    printf 'FAIL: %s\n' "$*" >&2
    failures=$((failures + 1))
}
expect_eq()
{
    [[ $2 == "$3" ]] || fail "$1: expected [$3], got [$2]"
}

"$src/scripts/package.sh" "$build" || { echo "FAIL: scripts/package.sh" >&2; exit 1; }
arch=$(dpkg --print-architecture)
deb=$build/tolvanpacker_${version}_${arch}.deb
[[ -f $deb ]] || { echo "FAIL: no $deb" >&2; ls "$build" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# lintian: no error and no warning (it says "running as root" on stderr when it is).
lintian --fail-on error,warning --display-level '>=warning' "$deb" >"$tmp/lintian" 2>"$tmp/lintian.err"
status=$?
if ((status != 0)) || [[ -s $tmp/lintian ]]; then
    fail "lintian ($status): $(cat "$tmp/lintian" "$tmp/lintian.err")"
fi

# The control file: the version set once, the libraries found by shlibdeps and those loaded on
# first use (libarchive, libcrypto), Wine recommended.
expect_eq "Package" "$(dpkg-deb -f "$deb" Package)" tolvanpacker
expect_eq "Version" "$(dpkg-deb -f "$deb" Version)" "$version"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libc6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6dbus6 libstdc++6 curl libarchive13 libssl3; do
    [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
[[ $depends != *wine* ]] || fail "Wine must be recommended, not required: $depends"
expect_eq "Recommends" "$(dpkg-deb -f "$deb" Recommends)" wine

root=$tmp/root
dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb -x" >&2; exit 1; }
for path in usr/bin/tolvanpack usr/bin/tolvanpacker usr/libexec/tolvanpacker/tolvan-run \
    usr/share/applications/tolvanpacker.desktop usr/share/metainfo/com.tolvan.tolvanpacker.metainfo.xml \
    usr/share/man/man1/tolvanpack.1.gz usr/share/man/man1/tolvanpacker.1.gz \
    usr/share/bash-completion/completions/tolvanpack usr/share/doc/tolvanpacker/copyright \
    usr/share/doc/tolvanpacker/changelog.gz usr/share/icons/hicolor/48x48/apps/tolvanpacker.png \
    usr/share/icons/hicolor/256x256/apps/tolvanpacker.png; do
    [[ -f $root/$path ]] || fail "the package lacks /$path"
done
# Nothing the package holds points back into the tree it was built in.
if grep -rlF -- "$build" "$root" >"$tmp/leaks"; then
    fail "files that name the build folder: $(cat "$tmp/leaks")"
fi

metainfo=$root/usr/share/metainfo/com.tolvan.tolvanpacker.metainfo.xml
# --no-net: the test runs offline; the screenshot addresses are checked for form, not fetched.
appstreamcli validate --pedantic --no-net "$metainfo" >"$tmp/appstream" 2>&1 ||
    fail "appstreamcli validate --pedantic: $(cat "$tmp/appstream")"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metadata's release is not $version"
grep -q '<launchable type="desktop-id">tolvanpacker.desktop</launchable>' "$metainfo" ||
    fail "the metadata launches no tolvanpacker.desktop"
desktop-file-validate "$root/usr/share/applications/tolvanpacker.desktop" >"$tmp/desktop" 2>&1 ||
    fail "desktop-file-validate: $(cat "$tmp/desktop")"
for page in tolvanpack tolvanpacker; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "man --warnings $page.1: $warnings"
done

# The unpacked programs, with a home of their own and no way to the build tree's helper.
home=$tmp/home
mkdir -p "$home/Desktop"
run()
{
    env -i HOME="$home" PATH="$root/usr/bin:/usr/bin:/bin" LANG=C.UTF-8 "$@"
}
expect_eq "tolvanpack --version" "$(run tolvanpack --version)" "tolvanpack $version"
expect_eq "tolvanpacker --version" "$(run tolvanpacker --version)" "tolvanpacker $version"
help=$(run tolvanpack help pack)
# The same text as the build tree's own program prints: the package carries this source's help.
expect_eq "help pack" "$help" "$("$built" help pack)"
[[ $help == "Usage: tolvanpack pack "* ]] || fail "help pack: no usage line: ${help%%$'\n'*}"

# A Wine of our own where TolvanPacker looks first, so that the run is quick and says it ran.
engine="$home/Library/Application Support/Highball/engines/stub/engine/bin"
mkdir -p "$engine"
printf '#!/bin/bash\necho "stub wine ran: $*"\nexit 3\n' >"$engine/wine"
chmod +x "$engine/wine"
printf 'MZ' >"$tmp/Game.exe"
out=$(run tolvanpack pack "$tmp/Game.exe" --name "My Game" 2>&1)
expect_eq "pack from the unpacked root: status" "$?" 0
[[ -f "$home/Desktop/My Game.app/Contents/Resources/Game.exe" ]] || fail "pack made no bundle: $out"
out=$(run tolvanpack launch "My Game" --wait 2>&1)
expect_eq "launch --wait through the unpacked run helper: status" "$?" 3
[[ $out == *"stub wine ran"* ]] || fail "launch --wait showed no output of the program: $out"
log="$home/Library/Application Support/TolvanPacker/logs/My Game.log"
grep -q "stub wine ran" "$log" 2>/dev/null || fail "the run left no log at $log"

# bash-completion finds the completion where it looks for it in /usr/share (here in the unpacked
# root's, through XDG_DATA_DIRS) and completes app names with the unpacked tolvanpack.
completion=$(run XDG_DATA_DIRS="$root/usr/share" bash -c '
    source /usr/share/bash-completion/bash_completion
    __load_completion tolvanpack || exit 1
    complete -p tolvanpack
    COMP_WORDS=(tolvanpack launch My); COMP_CWORD=2
    func=$(complete -p tolvanpack | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
    "$func" tolvanpack My launch
    printf "%s\n" "${COMPREPLY[@]}"' 2>&1)
expect_eq "completion from the package" "$completion" $'complete -F _tolvanpack tolvanpack\nMy\\ Game'

if ((failures)); then
    echo "$failures failures" >&2
    exit 1
fi
echo "package: all checks passed"
