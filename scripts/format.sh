#!/usr/bin/env bash
# Formats the C++ sources with the committed .clang-format. With --check it changes nothing,
# names every file that is not formatted and fails; the test command runs it that way.
set -euo pipefail
cd "$(dirname "$0")/.."
tool=clang-format-14  # one version: another one formats some lines differently
if ! command -v "$tool" >/dev/null; then
  echo "$tool is missing; run scripts/setup.sh" >&2
  exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.hpp')
else
  mapfile -t files < <(find src tests bench tools -name '*.cpp' -o -name '*.hpp' | sort)
fi
if [[ "${1:-}" == "--check" ]]; then
  unformatted=$(printf '%s\0' "${files[@]}" |
    xargs -0 -P "$(nproc)" -I{} sh -c "$tool --dry-run --Werror '{}' >/dev/null 2>&1 || echo '{}'" | sort)
  if [[ -n "$unformatted" ]]; then
    echo "These files are not formatted (run scripts/format.sh):" >&2
    echo "$unformatted" >&2
    exit 1
  fi
  echo "All ${#files[@]} C++ files are formatted."
else
  printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 8 "$tool" -i
fi
