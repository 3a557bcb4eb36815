#!/bin/sh
# Checks the built module file: exactly one dynamic symbol, the absolute
# __abox__ = 1; no undefined symbols; no needed libraries; the version
# string in its data.
# usage: module_file_check.sh NM READELF MODULE
nm="$1"; readelf="$2"; module="$3"
fail() { echo "module file check: $*" >&2; exit 1; }
[ -f "$module" ] || fail "no module file $module"
defined=$("$nm" -D --defined-only "$module") || fail "nm failed"
count=$(printf '%s\n' "$defined" | grep -c .)
[ "$count" -eq 1 ] || fail "expected one exported symbol, got: $defined"
printf '%s\n' "$defined" | grep -Eq '^0+1 A __abox__$' || fail "export is not the absolute __abox__ = 1: $defined"
undefined=$("$nm" -D --undefined-only "$module")
[ -z "$undefined" ] || fail "module imports symbols: $undefined"
needed=$("$readelf" -d "$module" | grep NEEDED)
[ -z "$needed" ] || fail "module needs libraries: $needed"
grep -aq '\$VER: yafa.cvl 1.1 (02.07.15) \[MorphOS\]' "$module" || fail "version string missing"
echo "module file check: $module exports only __abox__ and imports nothing"
