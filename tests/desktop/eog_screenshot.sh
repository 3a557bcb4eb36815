#!/bin/sh
# desktop.eog_screenshot PREFIX CACHE YAFA FIND_FRAME OUT_DIR: Debian's
# image viewer eog opens a sample under Xvfb with nothing but the scratch
# prefix's MIME database and loader cache, and shows one of its frames
# pixel for pixel (at 100 %). The screenshot stays in OUT_DIR.
set -eu
prefix=$1 cache=$2 yafa=$3 find_frame=$4 out=$5
sample=$(cd "$(dirname "$0")/../.." && pwd)/samples/planar-delta-nuke.yafa
work=$(mktemp -d)
xvfb= eog=
cleanup() {
    [ -n "$eog" ] && kill "$eog" 2>/dev/null || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$out" "$work/home"
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
export XDG_CACHE_HOME="$work/home/cache" XDG_DATA_DIRS="$prefix/share:/usr/share"
export GDK_PIXBUF_MODULE_FILE="$prefix/$cache" NO_AT_BRIDGE=1
"$yafa" raw -q "$sample" -o "$work/frames.rgb"
size=$("$yafa" info --json "$sample" | sed 's/.*"width":\([0-9]*\),"height":\([0-9]*\).*/\1 \2/')

# A display of its own (Xvfb picks a free number and writes it to fd 3).
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
tries=0
until [ -s "$work/display" ]; do
    tries=$((tries + 1)); [ $tries -le 100 ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
    sleep 0.1
done
export DISPLAY=":$(cat "$work/display")"

dbus-run-session -- eog "$sample" >"$work/eog.log" 2>&1 &
eog=$!
# The window, then a screen that shows a frame: checked shot by shot.
timeout 60 xdotool search --sync --onlyvisible --name "planar-delta-nuke" >/dev/null \
    || { echo "no eog window" >&2; cat "$work/eog.log" >&2; exit 1; }
shot="$out/eog-planar-delta-nuke.png"
tries=0
until import -window root "$shot" && "$find_frame" "$shot" "$work/frames.rgb" $size; do
    tries=$((tries + 1))
    [ $tries -le 60 ] || { echo "eog does not show a frame of the sample: see $shot" >&2; cat "$work/eog.log" >&2; exit 1; }
    sleep 0.25
done
echo "eog shows the sample; screenshot: $shot"
