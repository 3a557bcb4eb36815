#!/bin/sh
# desktop.thumbnails PREFIX CACHE YAFA CASES [PRELOAD]: the installed
# thumbnailer entry, run as a file manager runs it (its Exec line with %s,
# %u and %o filled in), makes a PNG of every sample at 128 pixels, showing
# the first frame (its average colour within 3 of the frame's); and the
# hostile sizes of the damaged files (CASES, written by the test kit) fail
# inside it with the loader's reasons, leaving no thumbnail.
set -eu
prefix=$1 cache=$2 yafa=$3 cases=$4 preload=${5:-}
samples=$(cd "$(dirname "$0")/../.." && pwd)/samples
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_DATA_DIRS="$prefix/share:/usr/share"
export GDK_PIXBUF_MODULE_FILE="$prefix/$cache"
if [ -n "$preload" ]; then export LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0; fi
entry="$prefix/share/thumbnailers/yafa.thumbnailer"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
grep -qx 'MimeType=image/x-yafa;' "$entry"
thumbnail() {  # IN OUT
    cmd=$(printf '%s' "$exec_line" | sed "s|%s|128|; s|%u|file://$1|; s|%o|$2|")
    sh -c "$cmd"
}
average() { convert "$@" -scale '1x1!' -format '%[fx:int(255*r+.5)] %[fx:int(255*g+.5)] %[fx:int(255*b+.5)]' info:; }
failed=0
for sample in "$samples"/*.yafa; do
    name=$(basename "$sample" .yafa)
    out="$work/$name.png"
    thumbnail "$sample" "$out" || { echo "FAIL $name: the thumbnailer failed"; failed=1; continue; }
    info=$(LD_PRELOAD= "$yafa" info --json "$sample")
    w=$(echo "$info" | sed 's/.*"width":\([0-9]*\).*/\1/') h=$(echo "$info" | sed 's/.*"height":\([0-9]*\).*/\1/')
    if [ "$w" -ge "$h" ]; then want="128 $((h * 128 / w))"; else want="$((w * 128 / h)) 128"; fi
    got=$(LD_PRELOAD= identify -format '%w %h' "$out")
    LD_PRELOAD= "$yafa" raw -q "$sample" --frames 0 -o "$work/$name.rgb"
    thumb_avg=$(LD_PRELOAD= average "$out") frame_avg=$(LD_PRELOAD= average -size "${w}x$h" -depth 8 "rgb:$work/$name.rgb")
    close=$(echo "$thumb_avg $frame_avg" | awk '{ d=0; for (i=1;i<=3;i++) { x=$i-$(i+3); if (x<0) x=-x; if (x>d) d=x }; print (d<=3) }')
    if [ "$got" = "$want" ] && [ "$close" = 1 ]; then echo "ok   $name: $got, average $thumb_avg"
    else echo "FAIL $name: $got (want $want), average $thumb_avg (frame 0: $frame_avg)"; failed=1; fi
done
for hostile in "big:needs more than the 512 MB of memory" "picture-too-large:a picture of 65535 x 65535 pixels is too large"; do
    name=${hostile%%:*} why=${hostile#*:}
    if thumbnail "$cases/$name.yafa" "$work/$name.png" 2>"$work/$name.err"; then
        echo "FAIL $name: a thumbnail was made"; failed=1
    elif [ -e "$work/$name.png" ] || ! grep -qF "$why" "$work/$name.err"; then
        echo "FAIL $name: $(cat "$work/$name.err")"; failed=1
    else
        echo "ok   $name: refused ($why)"
    fi
done
exit $failed
