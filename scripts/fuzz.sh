#!/bin/sh
# Fuzzing with libFuzzer (clang-14, ASan + UBSan), from the `fuzz` preset.
#
#   scripts/fuzz.sh --short              every target for 60 s (the CI step)
#   scripts/fuzz.sh --long SECONDS [T..] a campaign of SECONDS per target
#
# Builds the preset, writes fresh seed corpora with the test kit, and runs
# the targets in parallel (at most YAFA_FUZZ_JOBS at a time, default the
# smaller of 6 and the number of cores), each at low priority. Fails when any
# target reports a finding: a crash, a sanitizer report, a failed check, a
# leak, an input that runs longer than the timeout or needs more memory than
# the RSS limit. Everything goes under the build folder (YAFA_FUZZ_BUILD,
# default build/fuzz): seeds/ (regenerated), corpus/<target>/ (grows from
# run to run), findings/<target>/ (crash, timeout and leak files) and
# logs/<target>.log.
set -eu
cd "$(dirname "$0")/.."

# One target: scripts/fuzz.sh --run-one TARGET SECONDS (used below).
if [ "${1:-}" = "--run-one" ]; then
    target=$2 seconds=$3 build=${YAFA_FUZZ_BUILD:-build/fuzz}
    mkdir -p "$build/corpus/$target" "$build/findings/$target" "$build/seeds/$target"
    status=0
    nice -n 10 "$build/fuzz/$target" "$build/corpus/$target" "$build/seeds/$target" \
        -dict=fuzz/yafa.dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/findings/$target/" \
        >"$build/logs/$target.log" 2>&1 || status=$?
    summary=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE|INITED)' "$build/logs/$target.log" | tail -n 1 || true)
    if [ "$status" -ne 0 ] || grep -qE 'ERROR: |SUMMARY: |fuzz check failed' "$build/logs/$target.log"; then
        echo "FAIL $target (exit $status), see $build/logs/$target.log and $build/findings/$target/"
        grep -E 'ERROR: |SUMMARY: |fuzz check failed|Test unit written' "$build/logs/$target.log" | head -n 5
        exit 1
    fi
    echo "ok   $target: $summary"
    exit 0
fi

usage() {
    echo "usage: scripts/fuzz.sh --short | --long SECONDS [TARGET...]" >&2
    exit 2
}

case "${1:-}" in
    --short) seconds=60; shift ;;
    --long) [ $# -ge 2 ] || usage; seconds=$2; shift 2 ;;
    *) usage ;;
esac

. scripts/packages.sh
yafa_need_packages cmake ninja-build clang-14 libclang-rt-14-dev

build=${YAFA_FUZZ_BUILD:-build/fuzz}
export YAFA_FUZZ_BUILD="$build"
cores=$(nproc)
jobs=${YAFA_FUZZ_JOBS:-$(( cores < 6 ? cores : 6 ))}

echo "=== fuzz: build ($build)"
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target yafa_fuzz -j "$jobs"

echo "=== fuzz: seed corpora"
rm -rf "$build/seeds"
"$build/fuzz/yafa_fuzz_seeds" "$build/seeds"
mkdir -p "$build/logs"

if [ $# -gt 0 ]; then
    targets="$*"
else
    targets=$(cat "$build/fuzz/targets.txt")
fi
echo "=== fuzz: $seconds s per target, $jobs at a time:" $targets
if printf '%s\n' $targets | xargs -P "$jobs" -I{} sh scripts/fuzz.sh --run-one {} "$seconds"; then
    echo "=== fuzz: no findings"
else
    echo "=== fuzz: findings (see above)"
    exit 1
fi
