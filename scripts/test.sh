#!/usr/bin/env bash
# Installs what is missing, checks that every C++ file is formatted (scripts/format.sh --check),
# builds, and runs every test: first the backend under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the full build with the page's tests, the tokenizer oracle and
# the window end to end. The last lines are CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

echo "== formatting"
scripts/format.sh --check

jobs=$(nproc)
echo "== sanitizer build (backend only)"
scripts/build.sh build-asan -DLANTERNFOLD_SANITIZE=ON -DLANTERNFOLD_WITH_GUI=OFF -DLANTERNFOLD_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -L unit

echo "== full build"
scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$jobs"
