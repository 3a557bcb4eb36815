#!/bin/sh
# Whole processes, timed with hyperfine: what a user waits for, start-up and
# dynamic linking included, next to lz4 on the same machine in the same run.
#
#   bench/process.sh          every table
#   bench/process.sh quick    start-up and raw only (no conversions)
#
#   - start-up: `yafa --version` and `yafa info FILE` against `lz4 --version`;
#   - raw: `yafa raw -q FILE -o /dev/null` against `lz4 -d -c FILE.lz4`, an
#     lz4 copy (level 1) of the same rgb24 frames, on every bench animation;
#   - conversion: GIF and MP4 of a 640x480 animation of 300 frames, WebP of
#     its first 60 (a WebP frame takes far longer), with --threads 1, 2, 4,
#     8 (and every core), and whether the GIF and WebP bytes are the same
#     for each thread count.
#
# The machine is shared, so each pair of commands is timed in $ROUNDS rounds
# (default 5) of $RUNS runs each (default 30), the two commands taking turns
# round by round; a figure is the median of the rounds' medians. Ratios are
# taken from those medians. The animations come from build/native's
# yafa_bench_files (the same builder as the frame benchmarks) and are kept in
# $BUILD_DIR/bench-files for the next run. BASELINE=/path/to/yafa adds that
# command's GIF conversion to the table (an older build, for "today").
# The section goes into BENCHMARKS.md between its markers.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
. scripts/packages.sh
yafa_need_packages $YAFA_BUILD_PACKAGES $YAFA_BENCH_PACKAGES

mode=${1:-all}
build=${BUILD_DIR:-build/native}
rounds=${ROUNDS:-5}
runs=${RUNS:-30}
cmake --preset native -B "$build" >/dev/null
cmake --build "$build" -j 6 --target yafa yafa_bench_files
yafa="$root/$build/yafa"
files="$root/$build/bench-files"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$files"
[ -f "$files/convert-640x480x300.yafa" ] || "$root/$build/yafa_bench_files" "$files"
animations="planar8-deltas-nuke planar5-deltas-nuke planar8-scroll-nuke chunky8-raw chunky8-deltas-fast rgb24-s404"
for a in $animations; do
    [ -f "$files/$a.rgb.lz4" ] && [ "$files/$a.rgb.lz4" -nt "$files/$a.yafa" ] && continue
    "$yafa" raw -q -y "$files/$a.yafa" -o "$work/$a.rgb"
    lz4 -q -1 -f "$work/$a.rgb" "$files/$a.rgb.lz4"
done

# median FILE: the median of the numbers in FILE, one a line.
median() { sort -g "$1" | awk '{v[NR]=$1} END{if (NR%2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }

# pair NAME RUNS CMD_A CMD_B: times both in alternating rounds (the order
# of the two changes every round); leaves the medians in seconds in
# $work/NAME.a and $work/NAME.b.
pair() {
    pname=$1 pruns=$2 pa=$3 pb=$4
    : >"$work/$pname.ra"
    : >"$work/$pname.rb"
    r=0
    while [ $r -lt "$rounds" ]; do
        if [ $((r % 2)) -eq 0 ]; then first=$pa second=$pb; else first=$pb second=$pa; fi
        hyperfine -N --style none -w 2 -r "$pruns" --output=null --export-csv "$work/h.csv" "$first" "$second" \
            >/dev/null 2>&1
        # The CSV has the command first and the median fourth.
        awk -F, -v a="$pa" -v ra="$work/$pname.ra" -v rb="$work/$pname.rb" \
            'NR>1{gsub(/"/,"",$1); print $4 > ($1==a ? ra : rb)}' "$work/h.csv"
        r=$((r + 1))
    done
    median "$work/$pname.ra" >"$work/$pname.a"
    median "$work/$pname.rb" >"$work/$pname.b"
}
ms() { awk '{printf "%.2f", $1 * 1000}' "$1"; }
ratio() { awk -v a="$(cat "$1")" -v b="$(cat "$2")" 'BEGIN{printf "%.2f", a / b}'; }
met() { awk -v r="$1" -v g="$2" 'BEGIN{print (r <= g) ? "yes" : "**no**"}'; }

sample="$files/planar8-deltas-nuke.yafa"
cores=$(nproc)
{
    echo "Whole processes timed with hyperfine on $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //; s/ [0-9]*-Core.*//'), $cores cores, load average $(cut -d' ' -f1 /proc/loadavg) at the start; medians of $rounds alternating rounds of $runs runs (\`bench/process.sh\`)."
    echo
    echo "### Start-up"
    echo
    echo "| command | median ms | lz4 --version ms | ratio | goal (at most 2x) |"
    echo "|---|---:|---:|---:|---|"
    pair version "$runs" "$yafa --version" "lz4 --version"
    r=$(ratio "$work/version.a" "$work/version.b")
    echo "| \`yafa --version\` | $(ms "$work/version.a") | $(ms "$work/version.b") | ${r}x | $(met "$r" 2) |"
    pair info "$runs" "$yafa info $sample" "lz4 --version"
    r=$(ratio "$work/info.a" "$work/info.b")
    echo "| \`yafa info\` (planar8-deltas-nuke) | $(ms "$work/info.a") | $(ms "$work/info.b") | ${r}x | $(met "$r" 2) |"
    echo
    echo "### raw against lz4 -d of the same frames"
    echo
    echo "| animation | rgb24 MB | \`yafa raw -q\` ms | \`lz4 -d -c\` ms | ratio | goal (at most 0.75x) |"
    echo "|---|---:|---:|---:|---:|---|"
    for a in $animations; do
        mb=$("$yafa" info "$files/$a.yafa" | awk '/^width:/{w=$2} /^height:/{h=$2} /^frames:/{f=$2} END{printf "%.1f", w*h*3*f/1e6}')
        pair "raw-$a" "$runs" "$yafa raw -q $files/$a.yafa -o /dev/null" "lz4 -d -c $files/$a.rgb.lz4"
        r=$(ratio "$work/raw-$a.a" "$work/raw-$a.b")
        echo "| $a | $mb | $(ms "$work/raw-$a.a") | $(ms "$work/raw-$a.b") | ${r}x | $(met "$r" 0.75) |"
    done
    if [ "$mode" != quick ]; then
        echo
        echo "### Conversion against the thread count (640x480, 24-bit; GIF and MP4 300 frames, WebP the first 60)"
        echo
        big="$files/convert-640x480x300.yafa"
        counts="1 2 4 8"
        [ "$cores" -gt 8 ] && counts="$counts $cores"
        echo "| output | $(for t in $counts; do printf '%s | ' "--threads $t"; done)8 threads against 1 |"
        echo "|---|$(for t in $counts; do printf -- '---:|'; done)---:|"
        for type in gif mp4 webp; do
            row="| $type |"
            frames=""
            [ $type = webp ] && frames="--frames 0-59"
            for t in $counts; do
                hyperfine -N --style none -w 0 -r "${CONVERT_RUNS:-2}" --export-csv "$work/c.csv" \
                    "$yafa convert -q -y --threads $t $frames $big $work/out-$t.$type" >/dev/null 2>&1
                awk -F, 'NR==2{print $4}' "$work/c.csv" >"$work/conv-$type-$t"
                row="$row $(awk '{printf "%.2f s", $1}' "$work/conv-$type-$t") |"
            done
            row="$row $(ratio "$work/conv-$type-1" "$work/conv-$type-8" | awk '{printf "%.2fx faster", $1}') |"
            echo "$row"
        done
        echo
        for type in gif webp; do
            same=yes
            for t in $counts; do cmp -s "$work/out-1.$type" "$work/out-$t.$type" || same=no; done
            echo "$type bytes the same for every thread count: $same ($(wc -c <"$work/out-1.$type") bytes)."
        done
        if [ -n "${BASELINE:-}" ]; then
            echo
            hyperfine -N --style none -w 0 -r "${CONVERT_RUNS:-2}" --export-csv "$work/c.csv" \
                "$BASELINE convert -q -y $big $work/base.gif" >/dev/null 2>&1
            base=$(awk -F, 'NR==2{print $4}' "$work/c.csv")
            cmp -s "$work/base.gif" "$work/out-1.gif" && bsame=yes || bsame=no
            echo "The baseline command ($BASELINE) takes $(awk -v b="$base" 'BEGIN{printf "%.2f s", b}') for the GIF:" \
                "--threads 8 is $(awk -v b="$base" -v e="$(cat "$work/conv-gif-8")" 'BEGIN{printf "%.2fx", b / e}') faster" \
                "(goal: at least 4x); same bytes: $bsame."
        fi
    fi
} >"$work/section.md"

# Into BENCHMARKS.md: between the markers, or before the notes when the
# file has no such section yet.
out="$root/BENCHMARKS.md"
if grep -q '^<!-- process begin -->' "$out"; then
    awk -v s="$work/section.md" '
        /^<!-- process begin -->/{print; while ((getline l < s) > 0) print l; skip=1; next}
        /^<!-- process end -->/{skip=0}
        !skip{print}' "$out" >"$out.tmp"
else
    awk -v s="$work/section.md" '
        /^## Notes/ && !done {print "## Whole processes"; print ""; print "<!-- process begin -->";
            while ((getline l < s) > 0) print l; print "<!-- process end -->"; print ""; done=1}
        {print}' "$out" >"$out.tmp"
fi
mv "$out.tmp" "$out"
cat "$work/section.md"
echo "wrote $out"
