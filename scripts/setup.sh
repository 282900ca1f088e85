#!/usr/bin/env bash
# Installs whatever the build and the tests need and is not there yet. Safe to run again.
# Runs without a terminal (CI): no prompts, no questions.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t packages < <(grep -v '^\s*#' scripts/apt-packages.txt | sed '/^\s*$/d')
missing=()
for package in "${packages[@]}"; do
  # Node.js may come from outside Debian (a newer build already on the machine); keep it.
  if [[ "$package" == nodejs || "$package" == npm ]] && command -v "${package/nodejs/node}" >/dev/null 2>&1; then
    continue
  fi
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q </dev/null
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi

# npm packages, exactly as the committed lock files say.
for dir in ui tools/tiktoken; do
  [[ -f "$dir/package-lock.json" ]] || continue
  stamp="$dir/node_modules/.lanternfold-lock"
  if [[ ! -f "$stamp" ]] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    echo "setup: npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund </dev/null)
    cp "$dir/package-lock.json" "$stamp"
  fi
done
