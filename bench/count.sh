#!/bin/sh
# Counts the module's instructions per frame and per stage on the target,
# 32-bit PowerPC under qemu-ppc, beside the native x86-64 build under
# callgrind, and writes the "ppc32 / x86-64" table into BENCHMARKS.md.
#
#   bench/count.sh [REGEX]            the module of this tree ("now")
#   bench/count.sh --before TREE      the module of another checkout TREE
#                                     (e.g. a worktree of an older commit),
#                                     played by this tree's driver: the
#                                     "before" table
#
# REGEX selects workloads by name (see yafa_stage_count --list). Both
# targets play the same animation files, written once natively, through the
# module file yafa.cvl as the reference host loads it; the driver plays some
# warm-up frames, then the counted frames between two calls of its mark
# function. Only instructions at addresses inside the module's placed code
# count, split into stages by the module's function symbols (each function
# belongs to the stage of the source file that defines it):
#   ppc32:  qemu-ppc -singlestep -d nochain,exec with -dfilter on the module's
#           code and the mark, one log line per executed instruction (a first
#           run without the log finds the addresses; qemu-user places the
#           module at the same address every run, and the script checks it)
#   x86-64: valgrind --tool=callgrind --dump-instr=yes, collection toggled on
#           around the counted frames, cost per instruction address
# Both are exact: the same tree gives the same figures to the instruction.
# The counted frames' pixels are hashed on both targets and must agree.
# JOBS workloads run at once (default 4). Slow: about a minute a workload.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
. scripts/packages.sh

section=target-now
tree=$root
if [ "${1:-}" = "--before" ]; then
    section=target-before
    tree=$(cd "${2:?--before needs the other checkout}" && pwd)
    shift 2
fi
filter=${1:-.}
jobs=${JOBS:-4}
native=build/native
ppc=build/ppc32

yafa_need_packages cmake ninja-build g++ libgtest-dev libbenchmark-dev liblz4-dev valgrind \
    g++-12-powerpc-linux-gnu binutils-powerpc-linux-gnu qemu-user

# The driver from this tree, on both targets (the cross build takes the
# bench folder for it, without the benchmark library).
cmake --preset native -B "$native" >/dev/null
cmake --build "$native" -j 6 --target yafa_stage_count yafa_cvl
cmake --preset ppc32 -B "$ppc" -DYAFA_BENCH=ON >/dev/null
cmake --build "$ppc" -j 6 --target yafa_stage_count yafa_cvl
if [ "$tree" != "$root" ]; then
    (cd "$tree" && cmake --preset native >/dev/null && cmake --build build/native -j 6 --target yafa_cvl &&
        cmake --preset ppc32 >/dev/null && cmake --build build/ppc32 -j 6 --target yafa_cvl)
fi
commit=$(git -C "$tree" log -1 --format=%h)
git -C "$tree" diff --quiet HEAD -- . 2>/dev/null || commit="$commit with changes not committed"

work=$(mktemp -d)
[ -n "${KEEP_WORK:-}" ] && echo "work folder $work" >&2 || trap 'rm -rf "$work"' EXIT
mkdir "$work/anims"
"$native/yafa_stage_count" --write "$work/anims"
"$native/yafa_stage_count" --list | awk -F '\t' -v f="$filter" '$1 ~ f' >"$work/list"

# Function symbols of each build's module file, as "offset size stage": the
# stage of the object file that defines a symbol of that name and size (the
# objects of yafa_cvl_objects), or libgcc's helpers when none does.
symbols() {  # symbols BUILD_DIR
    dir="$1/CMakeFiles/yafa_cvl_objects.dir"
    find "$dir" -name '*.o' | sort | while IFS= read -r obj; do
        src=${obj#"$dir"/}
        readelf -sW "$obj" | awk -v src="${src%.o}" '$4 == "FUNC" && $7 != "UND" {print $8, $3, src}'
    done >"$work/objsyms"
    # readelf writes sizes from 100000 on in hexadecimal.
    readelf -sW "$1/yafa.cvl" | awk '$4 == "FUNC" && $7 != "UND" {print $8, $3, $2}' |
        awk -v objs="$work/objsyms" '
        BEGIN { while ((getline line < objs) > 0) { split(line, f, " "); k = f[1] " " f[2]; if (!(k in src)) src[k] = f[3] } }
        function stage(s) {
            if (s == "") return "libgcc helpers"
            if (s == "frames/pixels.cpp") return "pixels"
            if (s == "frames/delta.cpp") return "delta"
            if (s == "unpack/nuke.cpp") return "NUKE"
            if (s == "unpack/fast.cpp") return "FAST"
            if (s == "unpack/rake.cpp") return "RAKE"
            if (s == "unpack/s404.cpp") return "S404"
            if (s == "unpack/xpk.cpp") return "XPK framing"
            if (s == "plugin/runtime.cpp") return "memcpy, memset"
            # A decoder file of its own (none yet) is a row of its own.
            if (s ~ /^unpack\//) return s
            return "the rest"
        }
        function hex(s,   i, n) { s = tolower(s); sub(/^0x/, "", s); n = 0
            for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
            return n }
        { print hex($3), ($2 ~ /^0x/ ? hex($2) : $2 + 0), stage(src[$1 " " $2]) }'
}
symbols "$tree/$ppc" >"$work/syms.ppc32"
symbols "$tree/$native" >"$work/syms.x86"

# One workload on both targets: $work/counts.TARGET.NAME holds "address
# count" lines (hexadecimal addresses), $work/info.TARGET.NAME the driver's
# output (code start and size, mark, frames, hash).
export work ppc native tree
cut -f1 "$work/list" | xargs -P "$jobs" -I{} sh -c '
    name=$1
    qemu="qemu-ppc -L /usr/powerpc-linux-gnu"
    play="--play $tree/$ppc/yafa.cvl $work/anims $name"
    $qemu "$ppc/yafa_stage_count" $play >"$work/probe.$name" 2>"$work/log.$name" || {
        echo "$name: ppc32 run failed" >&2; cat "$work/log.$name" >&2; exit 0; }
    set -- $(awk "/^code/{print \$2, \$3} /^mark/{print \$2}" "$work/probe.$name")
    code=$1 size=$2 mark=$3
    fifo="$work/fifo.$name"
    mkfifo "$fifo"
    # qemu logs the guest pc as 8 hex digits; the mark starts and ends the
    # counted stretch.
    awk -v mark="$(printf %08x "$mark")" "
        { split(\$4, f, \"/\"); pc = f[2]; if (pc == mark) { seg++; next } if (seg == 1) c[pc]++ }
        END { for (p in c) print p, c[p] }" "$fifo" >"$work/counts.ppc32.$name" &
    $qemu -singlestep -dfilter "$code+$size,$mark+4" -d nochain,exec -D "$fifo" \
        "$ppc/yafa_stage_count" $play >"$work/info.ppc32.$name" 2>>"$work/log.$name" || {
        echo "$name: ppc32 counting run failed" >&2; exit 0; }
    wait
    cmp -s "$work/probe.$name" "$work/info.ppc32.$name" || {
        echo "$name: the module moved between the two ppc32 runs" >&2; rm "$work/counts.ppc32.$name"; exit 0; }
    out="$work/cg.$name"
    valgrind --tool=callgrind --collect-atstart=no --dump-instr=yes --dump-line=no --compress-pos=no \
        --compress-strings=no --callgrind-out-file="$out" \
        "$native/yafa_stage_count" --play "$tree/$native/yafa.cvl" "$work/anims" "$name" \
        >"$work/info.x86.$name" 2>>"$work/log.$name" || {
        echo "$name: callgrind run failed" >&2; tail -5 "$work/log.$name" >&2; exit 0; }
    # Cost lines are "address Ir"; the line after calls= is the inclusive
    # cost of a call, which belongs to the callee.
    awk "/^calls=/ {skip = 1; next} /^0x/ {if (skip) skip = 0; else c[\$1] += \$2}
         END {for (a in c) print a, c[a]}" "$out" >"$work/counts.x86.$name"
    echo "$name counted" >&2
' sh {}

# Per workload and stage: instructions per counted frame on each target.
stages() {  # stages TARGET NAME: "stage count" lines
    info="$work/info.$1.$2"
    [ -f "$work/counts.$1.$2" ] || return 0
    awk -v syms="$work/syms.$1" -v info="$info" '
        function hex(s,   i, n) { s = tolower(s); sub(/^0x/, "", s); n = 0
            for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
            return n }
        BEGIN {
            while ((getline line < info) > 0) { split(line, f, " "); if (f[1] == "code") { base = hex(f[2]); size = f[3] + 0 } }
            n = 0
            while ((getline line < syms) > 0) { split(line, f, " "); n++; off[n] = f[1]; len[n] = f[2]; st[n] = substr(line, length(f[1]) + length(f[2]) + 3) }
        }
        { a = hex($1) - base; if (a < 0 || a >= size) next
          s = "the rest"
          for (i = 1; i <= n; i++) if (a >= off[i] && a < off[i] + len[i]) { s = st[i]; break }
          c[s] += $2 }
        END { for (s in c) print s "\t" c[s] }' "$work/counts.$1.$2"
}
: >"$work/rows"
while IFS="$(printf '\t')" read -r name warm counted title pixels; do
    hp=$(awk '/^hash/{print $2}' "$work/info.ppc32.$name" 2>/dev/null || true)
    hx=$(awk '/^hash/{print $2}' "$work/info.x86.$name" 2>/dev/null || true)
    if [ -z "$hp" ] || [ "$hp" != "$hx" ]; then
        echo "$name: the two targets' frames differ (ppc32 ${hp:-none}, x86-64 ${hx:-none})" >&2
        continue
    fi
    { stages ppc32 "$name" | sed "s/^/ppc32\t/"; stages x86 "$name" | sed "s/^/x86\t/"; } |
        awk -F '\t' -v title="$title ($counted frames)" -v pixels="$pixels" -v frames="$counted" '
        { c[$1, $2] = $3; seen[$2] = 1; total[$1] += $3 }
        END {
            n = split("pixels|NUKE|FAST|S404|RAKE|delta|XPK framing|memcpy, memset|libgcc helpers", order, "|")
            for (i = 1; i <= n; i++) listed[order[i]] = 1
            # Stages of other source files, then the rest.
            for (s in seen) if (!(s in listed) && s != "the rest") order[++n] = s
            order[++n] = "the rest"
            first = 1
            for (i = 1; i <= n; i++) {
                s = order[i]; if (!(s in seen)) continue
                label = s == "pixels" ? pixels : s
                p = c["ppc32", s] / frames; x = c["x86", s] / frames
                printf "| %s | %s | %.0f | %.0f | %s |\n", first ? title : "", label, p, x, (x > 0 ? sprintf("%.2f", p / x) : "-")
                first = 0
            }
            p = total["ppc32"] / frames; x = total["x86"] / frames
            printf "| | **the whole frame** | **%.0f** | **%.0f** | **%.2f** |\n", p, x, (x > 0 ? p / x : 0)
        }' >>"$work/rows"
done <"$work/list"

{
    echo "Module instructions per frame, counted by \`bench/count.sh\` on $(date -u +%Y-%m-%d) for $commit."
    echo
    echo "| workload | stage | ppc32 | x86-64 | ratio |"
    echo "|---|---|---:|---:|---:|"
    cat "$work/rows"
} >"$work/section.md"
cat "$work/section.md"

# BENCHMARKS.md keeps both tables in one block between the target markers
# (bench/run.sh carries the block over unchanged); this run replaces its own
# table and keeps the other.
out="$root/BENCHMARKS.md"
extract() {  # extract FILE NAME: the lines between the markers of NAME in FILE
    awk -v b="<!-- $2 begin -->" -v e="<!-- $2 end -->" '$0==e{p=0} p{print} $0==b{p=1}' "$1"
}
for s in target-before target-now; do
    extract "$out" $s >"$work/$s.md"
    [ -s "$work/$s.md" ] || echo "Not counted yet." >"$work/$s.md"
done
cp "$work/section.md" "$work/$section.md"
{
    echo "<!-- target begin -->"
    echo "Instructions of the module only (the host's and the driver's are not counted), per frame: the"
    echo "counted frames of each workload, played in order after a few warm-up frames, through the module"
    echo "file as the reference host loads it. ppc32 from \`qemu-ppc -singlestep -d nochain,exec\` (one log"
    echo "line per executed instruction, filtered to the module's code), x86-64 from callgrind's cost per"
    echo "instruction address; each function counts for the stage of the source file that defines it"
    echo "(\"the rest\": fetching, sequencing, the entry points; \"libgcc helpers\": the 64-bit arithmetic"
    echo "that the 32-bit target calls out for). Both counts are exact and repeat to the instruction; the"
    echo "frames' pixels agree on both targets. The ratio is ppc32 / x86-64."
    echo
    echo "### Before"
    echo
    echo "<!-- target-before begin -->"
    cat "$work/target-before.md"
    echo "<!-- target-before end -->"
    echo
    echo "### Now"
    echo
    echo "<!-- target-now begin -->"
    cat "$work/target-now.md"
    echo "<!-- target-now end -->"
    echo "<!-- target end -->"
} >"$work/block.md"
# The block stands under its own heading: in its place when the file has
# it, otherwise before the notes.
awk -v block="$work/block.md" '
    function put() {
        print "## Instruction counts on the target"; print ""
        while ((getline line < block) > 0) print line
        print ""; done = 1
    }
    /^## Instruction counts on the target$/ {put(); drop = 1; next}
    drop && /^## / {drop = 0}
    drop {next}
    /^## Notes$/ && !done {put()}
    {print}' "$out" >"$out.tmp"
mv "$out.tmp" "$out"
echo "wrote the $section table into $out"
