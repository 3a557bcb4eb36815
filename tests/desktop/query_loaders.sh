#!/bin/sh
# desktop.query_loaders QUERY LOADER [PRELOAD]: gdk-pixbuf-query-loaders
# takes the installed loader and lists its format, MIME type, extension and
# magic. PRELOAD is the sanitizer runtime of the sanitize build's loader.
set -eu
query=$1 loader=$2 preload=${3:-}
if [ -n "$preload" ]; then
    out=$(LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0 "$query" "$loader")
else
    out=$("$query" "$loader")
fi
echo "$out"
for want in "\"$loader\"" '"yafa" 4 "gdk-pixbuf" "IFF YAFA animation" "Other"' '"image/x-yafa" ""' '"yafa" ""' \
            '"FORM    YAFA" "    xxxx    " 100'; do
    echo "$out" | grep -qxF "$want" || { echo "missing line: $want" >&2; exit 1; }
done
echo "the loader is listed"
