# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by run.sh and test.sh: installs the Debian packages that are missing
# and builds into build/. Source it; do not run it.

BUILD_PACKAGES="cmake make g++ pkg-config qtbase5-dev libqcustomplot-dev librtaudio-dev"
TEST_PACKAGES="pulseaudio pulseaudio-utils xvfb xauth xdotool clang-format desktop-file-utils dpkg-dev file valgrind lintian appstream man-db"

install_missing() {
    local missing=""
    local p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing="$missing $p"
        fi
    done
    [ -z "$missing" ] && return 0
    echo "Installing:$missing"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $missing
}

build() {
    cmake -S "$ROOT" -B "$ROOT/build" -DCMAKE_BUILD_TYPE=Release "$@"
    cmake --build "$ROOT/build" -j "$(nproc)"
}
