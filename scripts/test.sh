#!/bin/sh
# Every test: the native build, the 32-bit big-endian PowerPC build under
# qemu-ppc, the sanitizer build, the browser viewer in headless Chromium,
# and a short fuzzing run of every fuzz target. Fails on the first failure.
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
yafa_need_packages $YAFA_BUILD_PACKAGES $YAFA_CROSS_PACKAGES $YAFA_TEST_PACKAGES $YAFA_WEB_PACKAGES $YAFA_DESKTOP_PACKAGES

jobs=$(nproc)
for preset in native ppc32 sanitize; do
    echo "=== $preset: build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    echo "=== $preset: test"
    ctest --preset "$preset" -j "$jobs"
done

echo "=== web: the viewer in the browser"
sh scripts/web-test.sh

echo "=== fuzz: short run"
scripts/fuzz.sh --short
echo "All tests passed."
