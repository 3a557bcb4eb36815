#!/bin/sh
# Checks the built module file against what the system's loader takes: an
# ELF relocatable object whose only global symbol is the absolute
# __abox__ = 1, with nothing undefined, its allocated sections merged into
# .text, .rodata, .data and .bss, only the relocation types the loader
# applies, nothing that asks for more than placing and relocating (no
# constructor, TLS, GOT, PLT or small-data section), the module header and
# the entry table in .rodata with every address in the table pointing into
# code or constants, and the version string in its data. On PowerPC the code
# must leave r2 (the system's) and r13 (small data) alone.
# usage: module_file_check.sh NM READELF OBJDUMP MODULE
nm="$1"; readelf="$2"; objdump="$3"; module="$4"
fail() { echo "module file check: $*" >&2; exit 1; }
[ -f "$module" ] || fail "no module file $module"

header=$("$readelf" -hW "$module") || fail "readelf cannot read $module"
printf '%s\n' "$header" | grep -Eq 'Type:[[:space:]]+REL ' || fail "not a relocatable object: $(printf '%s\n' "$header" | grep 'Type:')"
machine=$(printf '%s\n' "$header" | sed -n 's/^ *Machine: *//p')
case "$machine" in
    # The relocations that every PowerPC object loader applies (jump tables
    # are absolute, -mno-relative-jumptables, so no REL32 is needed).
    PowerPC) allowed="R_PPC_ADDR32 R_PPC_ADDR16_LO R_PPC_ADDR16_HI R_PPC_ADDR16_HA R_PPC_REL24" ;;
    *X86-64*) allowed="R_X86_64_64 R_X86_64_PC32 R_X86_64_PLT32" ;;
    *) fail "unexpected machine $machine" ;;
esac

symbols=$("$readelf" -sW "$module") || fail "readelf -s failed"
globals=$(printf '%s\n' "$symbols" | awk '$5 == "GLOBAL" || $5 == "WEAK" || $5 == "UNIQUE"')
[ "$(printf '%s\n' "$globals" | grep -c .)" -eq 1 ] || fail "expected one global symbol, got: $globals"
printf '%s\n' "$globals" | awk '{ exit !($2 ~ /^0*1$/ && $7 == "ABS" && $8 == "__abox__") }' \
    || fail "the global symbol is not the absolute __abox__ = 1: $globals"
undefined=$("$nm" -u "$module")
[ -z "$undefined" ] || fail "undefined symbols: $undefined"
tls=$(printf '%s\n' "$symbols" | awk '$4 == "TLS"')
[ -z "$tls" ] || fail "thread-local symbols: $tls"

sections=$("$readelf" -SW "$module") || fail "readelf -S failed"
# Allocated sections: the "Flg" column holds A.
allocated=$(printf '%s\n' "$sections" | sed -n 's/^ *\[ *[0-9]*\] //p' |
    awk '{ for (i = 7; i <= NF; ++i) if ($i ~ /^[WAXMSILOGTCxoEDp]+$/ && $i ~ /A/) { print $1; break } }')
for name in $allocated; do
    case "$name" in
        .text|.rodata|.data|.bss) ;;
        *) fail "allocated section $name besides .text, .rodata, .data and .bss" ;;
    esac
done
for name in .rodata .text; do
    printf '%s\n' "$allocated" | grep -qx -- "$name" || fail "no $name section"
done
forbidden=$(printf '%s\n' "$sections" | grep -Eo '\] (\.init_array|\.fini_array|\.preinit_array|\.ctors|\.dtors|\.init|\.fini|\.tdata|\.tbss|\.got|\.got2|\.plt|\.sdata|\.sbss|\.sdata2|\.sbss2|\.dynamic|\.dynsym|\.interp)[^ ]*' || true)
[ -z "$forbidden" ] || fail "sections the loader cannot serve: $forbidden"

relocations=$("$readelf" -rW "$module") || fail "readelf -r failed"
types=$(printf '%s\n' "$relocations" | awk '$1 ~ /^[0-9a-f]+$/ && NF >= 3 { print $3 }' | sort -u)
for type in $types; do
    case " $allowed " in
        *" $type "*) ;;
        *) fail "relocation type $type is not one the loader applies" ;;
    esac
done

# The header and the entry table lie in .rodata; every address in the table
# points into code or constants, never into writable data.
rodata_index=$(printf '%s\n' "$sections" | sed -n 's/^ *\[ *\([0-9]*\)\] \.rodata .*/\1/p')
for wanted in gModuleHeader kEntryTable; do
    line=$(printf '%s\n' "$symbols" | awk -v w="$wanted" 'index($8, w) { print; exit }')
    [ -n "$line" ] || fail "no symbol $wanted in the module's symbol table"
    [ "$(printf '%s\n' "$line" | awk '{ print $7 }')" = "$rodata_index" ] || fail "$wanted is not in .rodata: $line"
done
table=$(printf '%s\n' "$symbols" | awk 'index($8, "kEntryTable") { print $2, $3; exit }')
table_start=$((0x$(echo "$table" | cut -d' ' -f1)))
table_size=$(echo "$table" | cut -d' ' -f2)
case "$table_size" in 0x*) table_size=$((table_size)) ;; esac
targets=$(printf '%s\n' "$relocations" | awk -v start="$table_start" -v end="$((table_start + table_size))" '
    /^Relocation section/ { inside = ($3 == "'"'"'.rela.rodata'"'"'") ; next }
    inside && $1 ~ /^[0-9a-f]+$/ {
        offset = 0
        for (i = 1; i <= length($1); ++i) offset = offset * 16 + index("0123456789abcdef", substr($1, i, 1)) - 1
        if (offset >= start && offset < end) print $5 }')
[ "$(printf '%s\n' "$targets" | grep -c .)" -ge 14 ] || fail "entry table has too few relocated words: $targets"
text_index=$(printf '%s\n' "$sections" | sed -n 's/^ *\[ *\([0-9]*\)\] \.text .*/\1/p')
for target in $targets; do
    case "$target" in
        .text|.rodata) continue ;;
    esac
    # A relocation against a named symbol: the symbol's own section counts.
    index=$(printf '%s\n' "$symbols" | awk -v t="$target" '$8 == t { print $7; exit }')
    [ "$index" = "$text_index" ] || [ "$index" = "$rodata_index" ] ||
        fail "an entry-table word points at $target (section $index), not at code or constants"
done

if [ "$machine" = "PowerPC" ]; then
    # r13 is never used. r2 is read only to find the system's emulation
    # handle: no instruction writes it or addresses memory through it (as
    # thread-local or small-data accesses would). "ori r2,r2,0" is a no-op
    # the compiler pads with.
    uses=$("$objdump" -d --no-show-raw-insn "$module" | awk -F'\t' 'NF >= 2 {
        split($2, w, " "); mnemonic = w[1]; operands = w[2]
        if (mnemonic == "ori" && operands == "r2,r2,0") next
        split(operands, o, ",")
        if (operands ~ /(^|[,(])r13([,)]|$)/ || operands ~ /\(r2\)/ ||
            (o[1] == "r2" && mnemonic !~ /^(st|cmp|tw)/)) print }' | head -n 3)
    [ -z "$uses" ] || fail "code writes r2, addresses through it or uses r13: $uses"
fi

grep -aq '\$VER: yafa.cvl 1.1 (02.07.15) \[MorphOS\]' "$module" || fail "version string missing"
echo "module file check: $module is a relocatable $machine object exporting only __abox__"
