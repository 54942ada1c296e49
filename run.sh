#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds the program (only the program: the tests
# and benchmarks are test.sh's), and starts it. The build shows one line of
# progress; its whole output goes to build/run-build.log, shown if it fails.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$ROOT/tools/deps.sh"
install_missing $BUILD_PACKAGES

# Prints "Building adsr-synth: NN%" over itself as make compiles and links;
# nothing when everything is up to date.
progress() {
    local line pct last=""
    while IFS= read -r line; do
        printf '%s\n' "$line" >>"$log"
        case $line in
        "["*"%]"*Building*|"["*"%]"*Linking*)
            pct=${line%%]*}
            pct=${pct#[}
            pct=${pct// /}
            if [ "$pct" != "$last" ]; then
                printf '\rBuilding adsr-synth: %s' "$pct" >&2
                last=$pct
            fi
            ;;
        esac
    done
    if [ -n "$last" ]; then printf '\n' >&2; fi
}

log="$ROOT/build/run-build.log"
mkdir -p "$ROOT/build"
: >"$log"
if [ ! -f "$ROOT/build/CMakeCache.txt" ] \
    && ! cmake -S "$ROOT" -B "$ROOT/build" -DCMAKE_BUILD_TYPE=Release >>"$log" 2>&1; then
    cat "$log" >&2
    exit 1
fi
if ! cmake --build "$ROOT/build" --target adsr-synth -j "$(nproc)" 2>&1 | progress; then
    cat "$log" >&2
    exit 1
fi
exec "$ROOT/build/adsr-synth" "$@"
