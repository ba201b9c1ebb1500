#!/usr/bin/env bash
# Sets up, builds and runs every test: the ordinary build, then the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."

run_tests() {
    local build=$1
    QT_QPA_PLATFORM=offscreen ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600
}

scripts/setup.sh
run_tests build

scripts/setup.sh --sanitize
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_tests build-asan
scripts/fuzz.sh
