#!/usr/bin/env bash
# Lays out every C++ source of the tree as .clang-format says, with Debian's clang-format (the
# version is the machine's, so every machine lays out alike). With --check, changes nothing and
# fails, naming the files, when any file is not laid out so.
set -euo pipefail
cd "$(dirname "$0")/.."

check=false
[ "${1:-}" = "--check" ] && check=true

mapfile -d '' files < <(find src tests bench \( -name '*.cpp' -o -name '*.h' -o -name '*.mm' \) -type f -print0 | sort -z)

if ! $check; then
  clang-format -i --style=file "${files[@]}"
  exit 0
fi

unformatted=()
for f in "${files[@]}"; do
  if ! clang-format --dry-run --Werror --style=file "$f" >/dev/null 2>&1; then
    unformatted+=("$f")
  fi
done
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "Not laid out as .clang-format says (run ./scripts/format.sh):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "${#files[@]} files laid out as .clang-format says"
