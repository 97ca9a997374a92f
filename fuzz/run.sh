#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build side by side for SECONDS each (default 60), each on
# a working corpus in BUILD/corpus/NAME started from its seeds, with its dictionary, and prints the
# executions each one ran. A crash leaves its input in BUILD/crashes/NAME; copy it into the
# target's regressions/ once it is mended.
#   bash fuzz/run.sh BUILD [SECONDS] [JOBS]
set -euo pipefail
build=${1:?build folder}
seconds=${2:-60}
jobs=${3:-$(nproc)}
src=$(cd "$(dirname "$0")" && pwd)
mapfile -t targets < <(find "$build/bin" -maxdepth 1 -name 'fuzz_*' -type f -executable | sort)
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build/bin" >&2; exit 1; }
status=0
run_one() {
    local exe=$1 name dir corpus crashes dict log
    name=$(basename "$exe"); name=${name#fuzz_}
    dir=$(dirname "$(grep -l "nv_add_fuzzer($name\b" "$src"/*/CMakeLists.txt | head -n1)")
    corpus=$build/corpus/$name; crashes=$build/crashes/$name; log=$build/fuzz-$name.log
    mkdir -p "$corpus" "$crashes"
    [ -d "$dir/seeds" ] && cp -n "$dir"/seeds/* "$corpus"/ 2>/dev/null || true
    dict=(); [ -f "$dir/$name.dict" ] && dict=(-dict="$dir/$name.dict")
    "$exe" "$corpus" "${dict[@]}" -max_total_time="$seconds" -rss_limit_mb=2048 \
        -artifact_prefix="$crashes/" -print_final_stats=1 >"$log" 2>&1
    local rc=$?
    local execs; execs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')
    printf '%-24s %12s executions  %s\n' "$name" "${execs:-?}" "$([ $rc -eq 0 ] && echo ok || echo "FAILED, see $log")"
    return $rc
}
export -f run_one; export build seconds src
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} || status=1
exit $status
