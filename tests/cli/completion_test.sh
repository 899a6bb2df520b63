#!/usr/bin/env bash
# The bash completion of tolvanpack, driven the way bash drives it: the script is sourced, the
# function that `complete -p` names is called with COMP_WORDS and COMP_CWORD set, and COMPREPLY
# is checked. What it should offer is read from tolvanpack's own help, not written down again.
#   completion_test.sh COMPLETION_SCRIPT TOLVANPACK
set -uo pipefail

script=$1
tolvanpack=$2
failures=0

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home
mkdir -p "$HOME/Desktop"

fail()
{
    printf 'FAIL: %s\n' "$*" >&2
    failures=$((failures + 1))
}

# shellcheck source=/dev/null
source "$script"

registered=$(complete -p tolvanpack 2>/dev/null) || fail "complete -p knows no tolvanpack"
func=$(sed -n 's/.*-F \([^ ]*\) .*/\1/p' <<<"$registered")
[[ -n $func ]] || fail "no completion function in: $registered"

# complete_words WORD... : completes the last word, with the built tolvanpack as the command.
complete_words()
{
    COMP_WORDS=("$tolvanpack" "$@")
    COMP_CWORD=$#
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$func" tolvanpack "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null || true
}

# expect_set WHAT WORD... : COMPREPLY holds exactly those words, in any order.
expect_set()
{
    local what=$1 expected got
    shift
    expected=$(printf '%s\n' "$@" | sed '/^$/d' | sort -u)
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort -u)
    [[ $got == "$expected" ]] || fail "$what: expected [${expected//$'\n'/|}], got [${got//$'\n'/|}]"
}

# The commands and the options of each, as tolvanpack --help and help COMMAND print them.
mapfile -t commands < <("$tolvanpack" --help | sed -n '/^Commands:/,/^$/p' |
    sed -n 's/^  \([a-z][a-z0-9-]*\).*/\1/p' | grep -vx help)
[[ ${#commands[@]} -ge 10 ]] || fail "too few commands read from --help: ${commands[*]}"
options_of()
{
    "$tolvanpack" help "$1" | sed -n '/^Options:/,/^$/p' | grep -o -- '\(^\|, \)  *-[-a-z0-9]*\|^  -[-a-z0-9]*\|, -[-a-z0-9]*' | tr -d ', '
}

complete_words ""
expect_set "first word" "${commands[@]}" help -h --help -v --version
complete_words "l"
mapfile -t expected < <(printf '%s\n' "${commands[@]}" | grep '^l')
expect_set "first word l" "${expected[@]}"
complete_words help ""
expect_set "help COMMAND" "${commands[@]}"

for command in "${commands[@]}"; do
    complete_words "$command" -
    mapfile -t expected < <(options_of "$command")
    expect_set "options of $command" "${expected[@]}"
    [[ ${#COMPREPLY[@]} -ge 2 ]] || fail "$command offers fewer than -h and --help"
done

# Values of --mode, written apart or with "=" (which bash hands over as a word of its own).
complete_words pack --mode ""
expect_set "pack --mode" classic dx12
complete_words pack --mode d
expect_set "pack --mode d" dx12
complete_words pack --mode = ""
expect_set "pack --mode=" classic dx12
complete_words pack --name ""
expect_set "pack --name takes any text"

# Apps on the Desktop, with names a shell has to quote.
names=("Plain" "My Game" "It's \"quoted\"" $'Line\nBreak' "Dollar \$HOME \`x\`")
for name in "${names[@]}"; do
    mkdir -p "$HOME/Desktop/$name.app/Contents/Resources"
    printf tp >"$HOME/Desktop/$name.app/Contents/Resources/tolvan.marker"
done
mkdir -p "$HOME/Desktop/Not an app/Contents"

# Each offer, read back by the shell as the word it inserts, must be one of the names.
expect_names()
{
    local what=$1 reply word got=()
    shift
    for reply in "${COMPREPLY[@]}"; do
        # Read back by a shell that can run no program, in case a reply is not quoted right.
        word=$(env -i PATH=/nonexistent /bin/bash -c "printf '%s.' $reply" 2>/dev/null)
        got+=("${word%.}")
    done
    local expected
    expected=$(printf '%s\0' "$@" | sort -z | tr '\0' '|')
    local actual
    actual=$(printf '%s\0' "${got[@]}" | sort -z | tr '\0' '|')
    [[ $# -eq 0 && ${#COMPREPLY[@]} -eq 0 ]] && return
    [[ $actual == "$expected" ]] || fail "$what: expected names [$expected], got [$actual] from [${COMPREPLY[*]}]"
}

app_commands=""
for command in "${commands[@]}"; do
    complete_words "$command" ""
    if [[ ${#COMPREPLY[@]} -gt 0 && $command != pack && $command != adopt ]]; then
        app_commands+=" $command"
        expect_names "$command NAME" "${names[@]}"
    fi
done
[[ $app_commands == " launch log stop winecfg remove export check" ]] ||
    fail "commands that complete app names: [$app_commands]"

complete_words launch My
expect_names "launch My" "My Game"
complete_words launch 'My\ G'
expect_names "launch My\\ G" "My Game"
complete_words log Li
expect_names "log Li" $'Line\nBreak'
[[ ${COMPREPLY[0]-} == "\$'Line\\nBreak'" ]] || fail "a name with a line break is offered as [${COMPREPLY[0]-}]"
complete_words stop "It\\'s"
expect_names "stop It\\'s" "It's \"quoted\""
complete_words remove Dollar
expect_names "remove Dollar" "Dollar \$HOME \`x\`"
# After an opening quote the names are offered as they are; readline quotes them within it.
complete_words winecfg '"My'
[[ ${COMPREPLY[*]-} == "My Game" ]] || fail "after an opening quote: [${COMPREPLY[*]-}]"
complete_words launch "'It"
[[ ${COMPREPLY[*]-} == "It's \"quoted\"" ]] || fail "after an opening single quote: [${COMPREPLY[*]-}]"

# Options and their values before the app do not count as the app; the app does.
complete_words log --run 2 ""
expect_names "log --run 2" "${names[@]}"
complete_words launch Plain ""
expect_set "launch Plain"
complete_words launch Plain -- ""
expect_set "launch Plain --"
complete_words launch --wait Plain -- -
expect_set "after -- the words are the program's"

# pack completes Windows executables (any letter case) and folders; adopt completes folders.
mkdir -p "$tmp/files/sub dir"
touch "$tmp/files/Game.exe" "$tmp/files/SETUP.EXE" "$tmp/files/notes.txt"
complete_words pack "$tmp/files/"
expect_set "pack EXE" "$tmp/files/Game.exe" "$tmp/files/SETUP.EXE" "$tmp/files/sub dir"
complete_words adopt "$tmp/files/"
expect_set "adopt BUNDLE" "$tmp/files/sub dir"

# Commands that take nothing offer nothing.
for command in list wine steam; do
    complete_words "$command" ""
    expect_set "$command takes no argument"
done

if ((failures)); then
    echo "$failures failures" >&2
    exit 1
fi
echo "completion: all cases passed"
