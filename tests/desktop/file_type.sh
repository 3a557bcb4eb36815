#!/bin/sh
# desktop.file_type PREFIX: with the scratch prefix's MIME database,
# xdg-mime names image/x-yafa for a sample by its .yafa name and by its
# magic alone (a copy without a name ending), both through the desktop's
# own route (GNOME's gio) and xdg-mime's generic one (File::MimeInfo's
# mimetype); an IFF file of an unknown form type stays a plain IFF file, and without
# the database the sample is only one too.
set -eu
prefix=$1
sample=$(cd "$(dirname "$0")/../.." && pwd)/samples/chunky15-rake.yafa
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$sample" "$work/anim.yafa"
cp "$sample" "$work/anim"
printf 'FORM\000\000\000\004WXYZ' >"$work/picture"
export XDG_DATA_HOME="$work/data" XDG_DATA_DIRS="$prefix/share:/usr/share"
failed=0
check() {  # DESKTOP FILE WANT
    got=$(XDG_CURRENT_DESKTOP=$1 xdg-mime query filetype "$2")
    if [ "$got" = "$3" ]; then echo "ok   ${1:-generic}: $(basename "$2") is $got"
    else echo "FAIL ${1:-generic}: $(basename "$2") is $got, not $3"; failed=1; fi
}
for desktop in GNOME ""; do
    check "$desktop" "$work/anim.yafa" image/x-yafa
    check "$desktop" "$work/anim" image/x-yafa
    check "$desktop" "$work/picture" application/x-iff
done
XDG_DATA_DIRS=/usr/share check GNOME "$work/anim" application/x-iff
exit $failed
