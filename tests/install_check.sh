#!/bin/sh
# The install and the Debian package of a built tree: `cmake --install` into
# a fresh prefix and the package (cpack, unpacked with dpkg-deb) each hold
# bin/yafa, lib/yafa/yafa.cvl, the output libraries and share/doc/yafa, and
# the installed command finds its module and libraries with nothing given:
# its GIF of a sample is the build's, byte for byte.
#   install_check.sh CMAKE CPACK BUILD_DIR SAMPLE
set -eu
cmake=$1 cpack=$2 build=$3 sample=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset YAFA_MODULE

"$build/yafa" convert -q "$sample" "$work/built.gif"

check_tree() {  # PREFIX WHAT
    for f in bin/yafa lib/yafa/yafa.cvl lib/yafa/yafa-gif.so lib/yafa/yafa-av.so lib/yafa/yafa-webp.so \
             lib/yafa/yafa-player.so share/doc/yafa/README.md; do
        [ -e "$1/$f" ] || { echo "$2: $f is missing" >&2; exit 1; }
    done
    "$1/bin/yafa" --version | grep -qx "module: $1/bin/../lib/yafa/yafa.cvl" \
        || { echo "$2: the command does not find its module in lib/yafa" >&2; exit 1; }
    "$1/bin/yafa" convert -q "$sample" "$work/$2.gif"
    cmp "$work/built.gif" "$work/$2.gif" || { echo "$2: the GIF differs from the build's" >&2; exit 1; }
}

"$cmake" --install "$build" --prefix "$work/prefix" >/dev/null
check_tree "$work/prefix" install

(cd "$work" && "$cpack" --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/yafa_*.deb)
dpkg-deb -f "$deb" Depends | grep -q libgif || { echo "package: no dependencies found" >&2; exit 1; }
dpkg-deb -x "$deb" "$work/root"
check_tree "$work/root/usr" package
echo "install and package: complete and working"
