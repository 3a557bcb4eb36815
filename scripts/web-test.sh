#!/bin/sh
# Browser tests of the viewer: builds the `web` preset (the module compiled
# to WebAssembly with the web host and the page) into build/web, whose
# site/ folder is the site to publish, and the native yafa command whose
# `info`, `raw` and messages the page must agree with, then drives the page
# in headless Chromium (Debian's) with playwright-core from npm
# (webtest/package-lock.json). Screenshots of every sample go to
# build/web/screenshots/, beside the site.
#
#   scripts/web-test.sh                  everything
#   scripts/web-test.sh FILE.test.mjs..  only these test files (in webtest/)
#   YAFA_CPU_THROTTLE=4 scripts/web-test.sh   with Chromium's CPU slowed 4x
#   YAFA_WEB_REPEAT=10 scripts/web-test.sh    the suite 10 times in a row
set -eu
cd "$(dirname "$0")/.."
. scripts/packages.sh
yafa_need_packages $YAFA_BUILD_PACKAGES $YAFA_WEB_PACKAGES
if ! command -v npm >/dev/null 2>&1; then
    yafa_need_packages nodejs npm
fi

jobs=$(nproc)
echo "=== web: native yafa command"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs" --target yafa yafa_cvl
echo "=== web: build (build/web)"
cmake --preset web >/dev/null
cmake --build --preset web -j "$jobs"

echo "=== web: browser tests"
cd webtest
npm ci --no-audit --no-fund --loglevel=error
# One file at a time, so that the timing test has the machine to itself.
run=1
while [ "$run" -le "${YAFA_WEB_REPEAT:-1}" ]; do
    [ "${YAFA_WEB_REPEAT:-1}" -gt 1 ] && echo "=== web: run $run of $YAFA_WEB_REPEAT"
    if [ $# -gt 0 ]; then
        node --test --test-concurrency=1 "$@"
    else
        node --test --test-concurrency=1
    fi
    run=$((run + 1))
done
