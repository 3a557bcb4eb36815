#!/bin/sh
# The main job: build the module and the yafa command, then show what the
# bundled sample animations hold and convert them to GIF and PNG frames in
# out/.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
yafa_need_packages $YAFA_BUILD_PACKAGES

cmake --preset native >/dev/null
cmake --build --preset native

yafa=build/native/yafa
mkdir -p out
for sample in samples/*.yafa; do
    name=$(basename "$sample" .yafa)
    "$yafa" info "$sample"
    "$yafa" convert "$sample" "out/$name.gif"
    rm -rf "out/$name"
    "$yafa" extract "$sample" -o "out/$name"
    echo "  -> out/$name.gif, out/$name/frame-*.png"
done
