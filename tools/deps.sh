# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by run.sh and test.sh: installs the Debian packages that are missing
# and builds into build/. Source it; do not run it.

BUILD_PACKAGES="cmake make g++ pkg-config qtbase5-dev qtbase5-private-dev libqcustomplot-dev librtaudio-dev librtmidi-dev"
TEST_PACKAGES="pulseaudio pulseaudio-utils xvfb xauth xdotool clang-format desktop-file-utils dpkg-dev file valgrind"
# Private JACK servers for the tests, and libjack for their recording client.
BUILD_PACKAGES="$BUILD_PACKAGES libjack-jackd2-dev"
TEST_PACKAGES="$TEST_PACKAGES jackd2"
# A private PipeWire desktop: PipeWire, its PulseAudio and JACK services and
# tools, WirePlumber, and a session bus for them.
TEST_PACKAGES="$TEST_PACKAGES pipewire pipewire-pulse pipewire-jack pipewire-bin wireplumber dbus"
# RtAudio's ALSA back end under test: ALSA's PulseAudio plugin sends its
# "default" PCM to a private server.
TEST_PACKAGES="$TEST_PACKAGES libasound2-plugins"
# The back-end choice asks PulseAudio and ALSA directly; libsamplerate plays
# the renderer on a JACK server at another rate.
BUILD_PACKAGES="$BUILD_PACKAGES libpulse-dev libasound2-dev libsamplerate0-dev"
# XKB's detectable auto-repeat for the computer keyboard, and its keymap, to
# find the letters by position and show what the layout prints on them.
BUILD_PACKAGES="$BUILD_PACKAGES libxcb-xkb-dev libxkbcommon-x11-dev"
# The layout tests: XTest key codes and other layouts for the X server.
BUILD_PACKAGES="$BUILD_PACKAGES libxtst-dev"
TEST_PACKAGES="$TEST_PACKAGES x11-xkb-utils xkb-data"
# WAV files of a note.
BUILD_PACKAGES="$BUILD_PACKAGES libsndfile1-dev"
# Package checks: lintian, AppStream metadata, the man page.
TEST_PACKAGES="$TEST_PACKAGES lintian appstream man-db"
# The LV2 plugin: its headers, lilv for the test host, lv2info, and sordi
# for lv2_validate, which checks the Turtle against the installed schemas.
BUILD_PACKAGES="$BUILD_PACKAGES lv2-dev liblilv-dev"
TEST_PACKAGES="$TEST_PACKAGES lilv-utils sordi"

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
