#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks of the sources and the package, run by CTest:
#   packaging.sh format SOURCE_DIR
#   packaging.sh spdx SOURCE_DIR
#   packaging.sh install SOURCE_DIR BUILD_DIR
#   packaging.sh deb SOURCE_DIR BUILD_DIR
set -euo pipefail
what="$1"
src="$2"

case "$what" in
format)
    cd "$src"
    mapfile -t files < <(find app synth audio controls tests bench tools \
        \( -name '*.cpp' -o -name '*.h' \) | sort)
    clang-format --dry-run -Werror "${files[@]}"
    echo "${#files[@]} files formatted"
    ;;
spdx)
    # Every source names its licence in its first two lines (the second when
    # the first is a shebang or an XML declaration).
    cd "$src"
    mapfile -t files < <(find app synth audio controls tests bench tools data .ci \
        -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.sh' -o -name '*.ui' -o -name '*.svg' \
        -o -name '*.xml' -o -name '*.desktop' -o -name '*.qrc' -o -name '*.1' -o -name 'run' \
        -o -name 'CMakeLists.txt' -o -name '*.supp' \) | sort)
    files+=(CMakeLists.txt run.sh test.sh .clang-format)
    missing=0
    for f in "${files[@]}"; do
        if ! head -2 "$f" | grep -q 'SPDX-License-Identifier: GPL-3.0-or-later'; then
            echo "no SPDX line: $f"
            missing=1
        fi
    done
    [ "$missing" = 0 ]
    grep -q 'GNU GENERAL PUBLIC LICENSE' LICENSE
    grep -q 'Version 3, 29 June 2007' LICENSE
    echo "${#files[@]} files carry the licence"
    ;;
install)
    build="$3"
    prefix=$(mktemp -d)
    trap 'rm -rf "$prefix"' EXIT
    cmake --install "$build" --prefix "$prefix" >/dev/null
    expected="bin/adsr-synth
share/applications/adsr-synth.desktop
share/icons/hicolor/scalable/apps/adsr-synth.svg"
    for size in 16 24 32 48 64 128 256; do
        expected="$expected
share/icons/hicolor/${size}x${size}/apps/adsr-synth.png"
    done
    actual=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
    if [ "$actual" != "$(echo "$expected" | sort)" ]; then
        echo "installed files differ:"
        diff <(echo "$expected" | sort) <(echo "$actual") || true
        exit 1
    fi
    [ -x "$prefix/bin/adsr-synth" ]
    desktop-file-validate "$prefix/share/applications/adsr-synth.desktop"
    for size in 16 24 32 48 64 128 256; do
        kind=$(file "$prefix/share/icons/hicolor/${size}x${size}/apps/adsr-synth.png")
        grep -q "PNG image data, $size x $size" <<<"$kind"
    done
    echo "install layout and launcher valid"
    ;;
deb)
    build="$3"
    out=$(mktemp -d)
    trap 'rm -rf "$out"' EXIT
    (cd "$build" && cpack -B "$out" >/dev/null)
    deb=$(ls "$out"/*.deb)
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    # From the libraries actually linked, not written by hand.
    for lib in libqt5widgets5 libqt5gui5 libqt5core5a libqcustomplot2.1 librtaudio6 libc6; do
        echo "$depends" | grep -q "$lib" || { echo "missing $lib"; exit 1; }
    done
    contents=$(dpkg-deb -c "$deb")
    grep -q './usr/bin/adsr-synth' <<<"$contents"
    grep -q './usr/share/applications/adsr-synth.desktop' <<<"$contents"
    ;;
esac
