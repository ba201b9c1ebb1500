#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, address and undefined-behaviour sanitizers) into
# build-fuzz/ and runs each one: first over its kept regression inputs, then for a bounded time
# (FUZZ_SECONDS, 60 by default) from its seed corpus with the list dictionary. Any finding fails
# the script; its input is kept in build-fuzz/findings/.
#   scripts/fuzz.sh              -> every harness
#   scripts/fuzz.sh NAME...      -> only these (file_list, file_list_pieces, stream_pipeline,
#                                   stream_reply, bz2_decoders, printable_text)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-fuzz
seconds=${FUZZ_SECONDS:-60}
harnesses=("$@")
((${#harnesses[@]})) || harnesses=(file_list file_list_pieces stream_pipeline stream_reply bz2_decoders
    printable_text)

command -v clang++ >/dev/null || scripts/setup.sh >/dev/null

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBRELMAR_SANITIZE=ON -DBRELMAR_FUZZ=ON >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target "${harnesses[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
findings=$build/findings
mkdir -p "$findings"
# The seed corpus grows while the fuzzer runs: a copy, so the repository stays as it is.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=()
for name in "${harnesses[@]}"; do
    program=$build/bin/fuzz_$name
    # The harnesses work in a folder of their own, so every path handed to them is absolute.
    options=(-dict="$root/fuzz/list.dict" -artifact_prefix="$findings/$name-" -timeout=30
             -rss_limit_mb=2048 -print_final_stats=1)
    regressions=("$root"/fuzz/regressions/"$name"/*)
    if [ -e "${regressions[0]}" ]; then
        echo "fuzz: $name: ${#regressions[@]} regression inputs"
        if ! "$program" "${options[@]}" "${regressions[@]}" >"$work/$name-regressions.log" 2>&1; then
            tail -n 40 "$work/$name-regressions.log"
            failed+=("$name (regressions)")
            continue
        fi
    fi
    mkdir -p "$work/$name"
    if [ -d "$root/fuzz/corpus/$name" ]; then
        cp -r "$root/fuzz/corpus/$name/." "$work/$name/"
    elif [ "$name" = file_list_pieces ]; then
        # The list reader's seeds, each behind a byte that picks the piece size.
        for seed in "$root"/fuzz/corpus/file_list/*; do
            { printf '\x03'; cat "$seed"; } >"$work/$name/$(basename "$seed")"
        done
    fi
    echo "fuzz: $name: ${seconds} s"
    if ! "$program" "${options[@]}" -max_total_time="$seconds" "$work/$name" \
        >"$work/$name.log" 2>&1; then
        tail -n 60 "$work/$name.log"
        failed+=("$name")
        continue
    fi
    grep -E '^stat::number_of_executed_units' "$work/$name.log" || true
done

if ((${#failed[@]})); then
    echo "fuzz: findings in: ${failed[*]} (inputs in $findings)" >&2
    exit 1
fi
echo "fuzz: nothing found"
