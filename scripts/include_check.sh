#!/usr/bin/env bash
# Fails, naming each line, when a source file of src/ includes a header it uses nothing of
# (clang-tidy's include-cleaner, which knows what each header provides, macros included).
# Headers are judged through the files that include them. Usage: include_check.sh BUILD_DIR,
# where BUILD_DIR holds the compile_commands.json that CMake writes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: include_check.sh BUILD_DIR}

tidy=$(command -v clang-tidy-19 || true)
if [ -z "$tidy" ]; then
  echo "clang-tidy-19 is not installed; nothing checked" >&2
  exit 77
fi

mapfile -t files < <(python3 - "$build/compile_commands.json" "$PWD/src/" <<'PY'
import json, sys
seen = set()
for entry in json.load(open(sys.argv[1])):
    path = entry["file"]
    if path.startswith(sys.argv[2]) and path not in seen:
        seen.add(path)
        print(path)
PY
)
[ ${#files[@]} -gt 0 ] || { echo "no source of src/ in $build/compile_commands.json" >&2; exit 1; }

# clang-tidy 19 has no switch for "unused only": its other finding (a name whose header is
# reached only through another header) is left out here, as Qt's headers reach each other.
unused=$(printf '%s\0' "${files[@]}" | xargs -0 -P"$(nproc)" -n8 "$tidy" -p "$build" --quiet \
  --checks='-*,misc-include-cleaner' 2>/dev/null | grep 'is not used directly' | sed "s#^$PWD/##" | sort -u || true)
if [ -n "$unused" ]; then
  echo "Includes that nothing of theirs is used from:" >&2
  echo "$unused" >&2
  exit 1
fi
echo "${#files[@]} files include only what they use"
