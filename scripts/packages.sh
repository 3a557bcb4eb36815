# Sourced by the set-up scripts: makes sure the Debian packages a job needs
# are installed. As root it installs what is missing with apt-get; otherwise
# it prints the exact install line and stops.

yafa_need_packages() {
    missing=""
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing="$missing $pkg"
        fi
    done
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing:$missing"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq && apt-get install -y -qq --no-install-recommends $missing >/dev/null \
            || { echo "apt-get install failed" >&2; exit 1; }
    else
        echo "Missing packages. Install them with:" >&2
        echo "  sudo apt-get install -y$missing" >&2
        exit 1
    fi
}

# Build tools and the native build's libraries; the yafa command's video and
# animated-image outputs take FFmpeg's libraries (Debian's libavcodec brings
# libx264, libvpx-vp9 and the APNG encoder) and libwebp.
YAFA_BUILD_PACKAGES="cmake ninja-build g++ libgtest-dev libbenchmark-dev liblz4-dev libpng-dev libgif-dev libimagequant-dev libsdl2-dev libavcodec-dev libavformat-dev libswscale-dev libavutil-dev libwebp-dev"
# The cross build and its emulator.
YAFA_CROSS_PACKAGES="g++-12-powerpc-linux-gnu binutils-powerpc-linux-gnu qemu-user googletest"
# The browser viewer: Debian's emscripten, and Chromium for its tests.
YAFA_WEB_PACKAGES="emscripten chromium"
# Test-only tools: virtual X server and screenshots, the fuzzers' compiler.
YAFA_TEST_PACKAGES="xvfb imagemagick x11-utils xdotool clang-14 libclang-rt-14-dev"
# The desktop pieces and their tests: gdk-pixbuf (loader, thumbnailer,
# gdk-pixbuf-query-loaders), Qt 6 and Qt 5 for the image plug-ins, the MIME
# database and xdg-mime (with gio's and File::MimeInfo's look-ups), and eog
# under a session bus for the screenshot.
YAFA_DESKTOP_PACKAGES="libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin qt6-base-dev qtbase5-dev shared-mime-info xdg-utils libglib2.0-bin libfile-mimeinfo-perl eog dbus-daemon"
# The whole-process benchmark (bench/process.sh): hyperfine and the lz4
# command it is measured against.
YAFA_BENCH_PACKAGES="hyperfine lz4"
