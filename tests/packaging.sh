#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks of the sources and the package, run by CTest:
#   packaging.sh format SOURCE_DIR
#   packaging.sh spdx SOURCE_DIR
#   packaging.sh install SOURCE_DIR BUILD_DIR
#   packaging.sh deb SOURCE_DIR BUILD_DIR
#   packaging.sh readme SOURCE_DIR BUILD_DIR
#   packaging.sh symbols SOURCE_DIR BUILD_DIR
set -euo pipefail
what="$1"
src="$2"

case "$what" in
format)
    cd "$src"
    mapfile -t files < <(find app synth audio controls plugin tests bench tools \
        \( -name '*.cpp' -o -name '*.h' \) | sort)
    clang-format --dry-run -Werror "${files[@]}"
    echo "${#files[@]} files formatted"
    ;;
spdx)
    # Every source names its licence in its first two lines (the second when
    # the first is a shebang or an XML declaration).
    cd "$src"
    mapfile -t files < <(find app synth audio controls plugin tests bench tools data .ci -type f \
        \( -name '*.cpp' -o -name '*.h' -o -name '*.sh' -o -name '*.ui' -o -name '*.svg' \
        -o -name '*.xml.in' -o -name '*.1.in' -o -name '*.desktop' -o -name '*.qrc' \
        -o -name 'run' -o -name 'CMakeLists.txt' -o -name '*.supp' -o -name '*.map' \) | sort)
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
    metainfo=$(cd "$prefix/share/metainfo" 2>/dev/null && ls)
    bundle="lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/lv2/adsr-synth.lv2"
    expected="bin/adsr-synth
$bundle/adsr-synth.so
$bundle/adsr-synth_ui.so
$bundle/adsr-synth.ttl
$bundle/manifest.ttl
$bundle/presets.ttl
share/applications/adsr-synth.desktop
share/doc/adsr-synth/changelog.gz
share/doc/adsr-synth/copyright
share/icons/hicolor/scalable/apps/adsr-synth.svg
share/man/man1/adsr-synth.1.gz
share/metainfo/$metainfo"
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
    # The installed bundle is whole: lilv finds the plugin there with its UI
    # beside it, and each shared object's one exported symbol.
    LV2_PATH="$prefix/${bundle%/*}" lv2ls | grep -qx 'urn:adsr-synth:lv2'
    LV2_PATH="$prefix/${bundle%/*}" lv2info urn:adsr-synth:lv2 \
        | grep -qx "[[:space:]]*Binary: file://$prefix/$bundle/adsr-synth_ui.so"
    [ "$(nm -D --defined-only "$prefix/$bundle/adsr-synth.so" | awk '{print $3}')" = lv2_descriptor ]
    [ "$(nm -D --defined-only "$prefix/$bundle/adsr-synth_ui.so" | awk '{print $3}')" = lv2ui_descriptor ]
    desktop-file-validate "$prefix/share/applications/adsr-synth.desktop"
    # The component id, reverse-DNS, names the metadata file; the launcher is
    # the one installed beside it.
    [[ "$metainfo" =~ ^[a-z]+\.[A-Za-z0-9_.]+\.metainfo\.xml$ ]]
    grep -q '<launchable type="desktop-id">adsr-synth.desktop</launchable>' \
        "$prefix/share/metainfo/$metainfo"
    appstreamcli validate --no-net "$prefix/share/metainfo/$metainfo"
    # groff's warnings come on stderr; man's status does not count them.
    warnings=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/adsr-synth.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "$warnings"; exit 1; }
    MANWIDTH=80 man -l "$prefix/share/man/man1/adsr-synth.1.gz" | grep -q -- '--version'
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
    grep -q './usr/share/doc/adsr-synth/copyright' <<<"$contents"
    lv2dir="./usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/lv2/adsr-synth.lv2"
    for f in adsr-synth.so adsr-synth_ui.so manifest.ttl adsr-synth.ttl presets.ttl; do
        grep -q "$lv2dir/$f" <<<"$contents" || { echo "missing $lv2dir/$f"; exit 1; }
    done
    [ -n "$(dpkg-deb -f "$deb" Maintainer)" ]
    # Stripped in the package only; hardened in both.
    dir="$out/root"
    dpkg-deb -x "$deb" "$dir"
    file "$dir/usr/bin/adsr-synth" | grep -q ', stripped'
    readelf -d "$dir/usr/bin/adsr-synth" | grep -q 'BIND_NOW'
    readelf -lW "$dir/usr/bin/adsr-synth" | grep -q 'GNU_RELRO'
    for plugin in "$dir/${lv2dir#./}"/adsr-synth.so "$dir/${lv2dir#./}"/adsr-synth_ui.so; do
        file "$plugin" | grep -q ', stripped'
        readelf -d "$plugin" | grep -q 'BIND_NOW'
        readelf -lW "$plugin" | grep -q 'GNU_RELRO'
    done
    # The copyright file names the program's own licence.
    grep -q '^License: GPL-3+$' "$dir/usr/share/doc/adsr-synth/copyright"
    # No error and no warning; informational tags are left to the packager.
    # --tag-display-limit 0: every tag, so that none hides behind another.
    report=$(lintian --tag-display-limit 0 "$deb" 2>&1 || true)
    echo "$report"
    if grep -E '^(E|W): ' <<<"$report"; then
        echo "lintian reports the errors and warnings above"
        exit 1
    fi
    lintian --fail-on error,warning "$deb" >/dev/null 2>&1
    echo "lintian: no error and no warning"
    ;;
readme)
    # The front page's commands, run as written (the program as built), and
    # every option it names known to --help; the pages it links to exist.
    build="$3"
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    readme="$src/README.md"
    help=$("$build/adsr-synth" --help)
    ran=0
    while IFS= read -r command; do
        case $command in
        ./run.sh*)
            [ -x "$src/run.sh" ] && bash -n "$src/run.sh"
            ;;
        adsr-synth* | build/adsr-synth*)
            read -r -a words <<<"$command"
            (cd "$work" && "$build/adsr-synth" "${words[@]:1}" >/dev/null) || {
                echo "README: '$command' fails"
                exit 1
            }
            ;;
        *)
            echo "README: a command of unknown kind: $command"
            exit 1
            ;;
        esac
        ran=$((ran + 1))
    done < <(grep -E '^ {4,}(\./run\.sh|adsr-synth|build/adsr-synth)' "$readme" | sed 's/^ *//')
    [ "$ran" -ge 2 ]
    for option in $(grep -oE '`[^`]*`' "$readme" | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
        grep -q -- "$option" <<<"$help" || { echo "README names $option, which --help does not"; exit 1; }
    done
    for page in $(grep -oE '\]\([^)#]+' "$readme" | sed 's/^](//'); do
        [ -e "$src/$page" ] || { echo "README links to $page, which is not there"; exit 1; }
    done
    ls "$work"/*.wav >/dev/null
    echo "README: $ran commands run, its options and links there"
    ;;
symbols)
    # The program defines no function of the system libraries it calls: a
    # definition of its own would stand in front of theirs for every caller
    # in the process, libjack's and RtAudio's included.
    bin="$3/adsr-synth"
    own=$(nm -D --defined-only "$bin" | awk '$2 ~ /^[TWi]$/ { print $3 }' | sort -u)
    clash=0
    for lib in libc.so.6 libpthread.so.0 libjack.so.0 libpulse.so.0 libpulse-simple.so.0 libasound.so.2; do
        path=$(ldd "$bin" | awk -v lib="$lib" '$1 == lib { print $3 }')
        [ -n "$path" ] || path=$(/sbin/ldconfig -p | awk -v lib="$lib" '$1 == lib && !found { print $NF; found = 1 }')
        if [ -z "$path" ]; then
            echo "$lib not found"
            clash=1
            continue
        fi
        # A C++ library's weak copies of inline functions and templates of
        # the headers both include (std::ctype<char>::do_widen in libjack)
        # are one definition by the language's rule, not the library's own.
        theirs=$(nm -D --defined-only "$path" \
            | awk '$2 ~ /^[Ti]$/ || ($2 == "W" && $3 !~ /^_Z/) { sub(/@.*/, "", $3); print $3 }' | sort -u)
        for name in $(comm -12 <(echo "$own") <(echo "$theirs")); do
            echo "adsr-synth defines $name, a function of $lib ($path)"
            clash=1
        done
    done
    [ "$clash" = 0 ]
    echo "$(echo "$own" | wc -l) functions exported, none of the system libraries'"
    ;;
esac
