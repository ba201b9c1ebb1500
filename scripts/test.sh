#!/usr/bin/env bash
# Sets up, builds and runs every test: the ordinary build, then the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."

run_tests() {
    local build=$1
    QT_QPA_PLATFORM=offscreen ctest --test-dir "$build" --output-on-failure --parallel "${BRELMAR_JOBS:-$(nproc)}" --timeout 600
}

scripts/setup.sh
# Wine and MinGW-w64 for the Windows-game test; where they cannot be installed it skips.
scripts/setup-wine.sh || true
# The layout and the static checks over the project's own sources (warnings are errors).
git ls-files -- '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
run-clang-tidy -quiet -j "${BRELMAR_JOBS:-$(nproc)}" -p build "$PWD/(src|app|tools)/" >/dev/null
run_tests build
# The Debian packages from the same build: installed, used through the demo, purged.
scripts/package_test.sh build
# The update server as doc/server.md sets it up: nginx + php-fpm, https with a private authority.
scripts/server_ci.sh

scripts/setup.sh --sanitize
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_tests build-asan
# The checking pool and the report under the thread sanitizer (only the engine's own tests: Qt's
# prebuilt libraries are not instrumented, so whole-window runs would report its internals).
cmake -S . -B build-tsan -G Ninja -DBRELMAR_TSAN=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-tsan --parallel "${BRELMAR_JOBS:-$(nproc)}" --target worker_tests worker_report_tests \
    pipeline_tests concurrent_fetch_tests bz2_tests
TSAN_OPTIONS=halt_on_error=1 build-tsan/bin/worker_tests --gtest_filter='WorkerTest.*:FetchOrder.*:StopTest.*:RunFolder.*'
TSAN_OPTIONS=halt_on_error=1 build-tsan/bin/worker_report_tests
# The block-parallel decoder's pool, through the pipeline.
TSAN_OPTIONS=halt_on_error=1 build-tsan/bin/pipeline_tests --gtest_filter='ParallelPipelineTest.*:BulkAheadTest.*:MidAheadTest.*:StreamPipelineTest.ABatchPutInPlace*'
# Large files over several connections at once, their shared decoding pool and the merged report.
TSAN_OPTIONS=halt_on_error=1 build-tsan/bin/concurrent_fetch_tests
# The publisher's compression pool and its digest thread (in-process tests only: the sanitizer
# loses track of tests that start bzip2 as a child).
TSAN_OPTIONS=halt_on_error=1 build-tsan/bin/bz2_tests \
    --gtest_filter='BlockCompressor.TapSeesEveryByteInOrder:BlockCompressor.FilesCompressedSideBySideStayApart'

# Every harness replays its regression inputs, then fuzzes for a bounded time (30 s each here,
# so that the whole script fits a two-core machine; scripts/fuzz.sh alone runs 60 s each).
FUZZ_SECONDS=${FUZZ_SECONDS:-30} scripts/fuzz.sh
