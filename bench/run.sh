#!/bin/sh
# Runs the benchmark suite and writes the full tables into the build folder
# ($BUILD_DIR/BENCHMARKS.md) and their summary, BENCHMARKS.md at the
# repository root.
#
#   bench/run.sh [REGEX]           timed run: Google Benchmark medians of
#                                  $REPS repetitions (default 5) of
#                                  $MIN_TIME seconds each (default 0.2)
#   bench/run.sh --instr [REGEX]   instruction counts under callgrind, one
#                                  workload at a time ($JOBS in parallel,
#                                  default 4): figures that hold on a noisy
#                                  machine
#
# REGEX selects workloads by name (stage/data, e.g. 'NUKE|LZ4'). Each mode
# rewrites only its own section; the other section and the notes are kept.
# BUILD_DIR (default build/native) is configured with the
# native preset and built first.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
. scripts/packages.sh

mode=timed
if [ "${1:-}" = "--instr" ]; then
    mode=instr
    shift
fi
filter=${1:-.}
build=${BUILD_DIR:-build/native}
reps=${REPS:-5}
min_time=${MIN_TIME:-0.2}  # seconds per repetition
jobs=${JOBS:-4}

yafa_need_packages cmake ninja-build g++ libbenchmark-dev liblz4-dev
[ "$mode" = instr ] && yafa_need_packages valgrind

cmake --preset native -B "$build" >/dev/null
cmake --build "$build" -j 6 --target yafa_bench
bench="$root/$build/yafa_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "$mode" = timed ]; then
    # Repetitions of all workloads are interleaved in random order, so that
    # a stretch of load from other work on the machine slows anchors and
    # decoders alike instead of skewing their ratios.
    "$bench" --benchmark_filter="$filter" --benchmark_repetitions="$reps" --benchmark_min_time="$min_time" \
        --benchmark_enable_random_interleaving=true \
        --benchmark_report_aggregates_only=true --markdown="$work/section.md"
    section=timed
else
    "$bench" --list | grep -E -- "$filter" >"$work/names" || true
    runs=${INSTR_RUNS:-3}
    # One callgrind run per workload; collection is on only around the
    # measured runs (the program toggles it), so data set-up is not counted.
    i=0
    while IFS= read -r name; do
        i=$((i + 1))
        printf '%s\n' "$i	$name"
    done <"$work/names" >"$work/jobs"
    export bench work runs
    tr '\n' '\0' <"$work/jobs" | xargs -0 -P "$jobs" -I{} sh -c '
        line="$1"; id=${line%%	*}; name=${line#*	}
        out="$work/cg.$id"
        valgrind --tool=callgrind --collect-atstart=no --branch-sim=yes --callgrind-out-file="$out" \
            "$bench" --instr="$name" --instr_runs="$runs" >"$work/stdout.$id" 2>"$work/log.$id" || {
            echo "callgrind failed for $name (see below)" >&2; tail -5 "$work/log.$id" >&2; exit 0; }
        # Instructions (Ir) and mispredicted branches (Bcm + Bim) from the
        # totals line, in the order the events line names them.
        counts=$(awk "/^events:/{for(i=2;i<=NF;i++)e[i-1]=\$i} /^(totals|summary):/{for(i=2;i<=NF;i++)v[e[i-1]]=\$i; print v[\"Ir\"]+0, v[\"Bcm\"]+v[\"Bim\"]; exit}" "$out")
        ir=${counts% *}; miss=${counts#* }
        set -- $(cat "$work/stdout.$id")
        printf "%s\t%s\t%s\t%s\t%s\n" "$name" "$ir" "$2" "$4" "$miss" >"$work/row.$id"
        printf "%-45s %14s instructions %10s mispredicted branches\n" "$name" "$ir" "$miss" >&2
    ' sh {}
    # Rows in the order of the workload list.
    n=0
    while IFS= read -r name; do
        n=$((n + 1))
        [ -f "$work/row.$n" ] && cat "$work/row.$n"
    done <"$work/names" >"$work/instr.tsv"
    "$bench" --instr_report="$work/instr.tsv" --markdown="$work/section.md"
    section=instr
fi

# Assemble the full tables in the build folder ($build/BENCHMARKS.md: both
# sections, each kept from the last run of its mode) and the short summary
# committed at the repository root (BENCHMARKS.md: per section its preface,
# the whole-frame table and the goals, then the notes, which are kept from
# the summary).
full="$root/$build/BENCHMARKS.md"
out="$root/BENCHMARKS.md"
extract() {  # extract FILE NAME: the lines between the markers of NAME in FILE
    [ -f "$1" ] || return 0
    awk -v b="<!-- $2 begin -->" -v e="<!-- $2 end -->" '$0==e{p=0} p{print} $0==b{p=1}' "$1"
}
headline() {  # headline FILE: the preface, the whole-frame table and the goals
    awk '/^### /{keep = /^### (Whole frames|Goals)/} !/^### / && !seen {print; next}
         /^### /{seen=1} keep{print}' "$1"
}
# A section this mode does not write comes from the full tables of the last
# run of its mode or, in a fresh build folder, from the summary itself.
for s in timed instr; do
    extract "$full" $s >"$work/$s.md"
    [ -s "$work/$s.md" ] || extract "$out" $s >"$work/$s.md"
done
extract "$out" notes >"$work/notes.md"
# The block of bench/count.sh (the target's instruction counts) is carried
# over as it is.
extract "$out" target >"$work/target.md"
# So is the whole-process section of bench/process.sh.
extract "$out" process >"$work/process.md"
cp "$work/section.md" "$work/$section.md"
preface() {
    echo "# Benchmarks"
    echo
    echo "Written by \`bench/run.sh\` (timed) and \`bench/run.sh --instr\` (instruction counts) from the"
    echo "suite in \`bench/\`. Every figure of a table comes from one run of the suite, anchors included:"
    echo "the same unpacked bytes are copied with \`memcpy\`, decompressed by LZ4's \`LZ4_decompress_safe\`"
    echo "(packed with \`LZ4_compress_default\`, and with \`LZ4_compress_HC\` at the default level, in the"
    echo "same 32 KB blocks as the XPK chunks) and decoded by the test kit's plain reference decoders."
    echo "The data are animations made by the test kit: gradients, clouds, scrolling hills, a dithered"
    echo "photograph, text and moving sprites."
    echo
    echo "$1"
}
{
    preface "The full tables (every decoder, stage and frame workload) are in \`$build/BENCHMARKS.md\`."
    echo
    echo "## Timed"
    echo
    echo "<!-- timed begin -->"
    cat "$work/timed.md"
    echo "<!-- timed end -->"
    echo
    echo "## Instruction counts"
    echo
    echo "<!-- instr begin -->"
    cat "$work/instr.md"
    echo "<!-- instr end -->"
} >"$full.tmp"
mv "$full.tmp" "$full"
{
    preface "This summary holds the whole-frame tables and the goals; \`bench/run.sh\` writes the full tables
(every decoder, stage and frame workload) into \`$build/BENCHMARKS.md\`."
    echo
    echo "## Timed"
    echo
    echo "<!-- timed begin -->"
    headline "$work/timed.md"
    echo "<!-- timed end -->"
    echo
    echo "## Instruction counts"
    echo
    echo "<!-- instr begin -->"
    headline "$work/instr.md"
    echo "<!-- instr end -->"
    echo
    if [ -s "$work/target.md" ]; then
        echo "## Instruction counts on the target"
        echo
        echo "<!-- target begin -->"
        cat "$work/target.md"
        echo "<!-- target end -->"
        echo
    fi
    if [ -s "$work/process.md" ]; then
        echo "## Whole processes"
        echo
        echo "<!-- process begin -->"
        cat "$work/process.md"
        echo "<!-- process end -->"
        echo
    fi
    echo "## Notes"
    echo
    echo "<!-- notes begin -->"
    cat "$work/notes.md"
    echo "<!-- notes end -->"
} >"$out.tmp"
mv "$out.tmp" "$out"
echo "wrote $full and $out"
