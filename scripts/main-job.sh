#!/bin/sh
# The main job: build the module and the yafa command (with its output
# libraries, nothing else: scripts/test.sh builds the tests, benchmarks and
# fuzz helpers), then show what the bundled sample animations hold and
# convert them to GIF and PNG frames in out/. Run again, it replaces what it
# made before.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
yafa_need_packages $YAFA_BUILD_PACKAGES

cmake --preset native >/dev/null
cmake --build --preset native --target yafa

yafa=build/native/yafa
mkdir -p out
for sample in samples/*.yafa; do
    name=$(basename "$sample" .yafa)
    "$yafa" info "$sample"
    "$yafa" convert -y "$sample" "out/$name.gif"
    # A fresh folder: no frames of an earlier, longer version stay behind.
    rm -rf "out/$name"
    "$yafa" extract "$sample" -o "out/$name"
    echo "  -> out/$name.gif, out/$name/frame-*.png"
done
