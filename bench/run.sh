#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds and runs every benchmark and prints one table. Each benchmark that
# needs a sound server or a display starts its own.
#   bench/run.sh [latency repeats, default 15]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$ROOT/tools/deps.sh"
install_missing $BUILD_PACKAGES $TEST_PACKAGES libbenchmark-dev sox valgrind stress-ng
build >/dev/null
B="$ROOT/build/bench"
repeats="${1:-15}"

rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
{
    "$B/bench_renderer" 2>/dev/null
    "$B/bench_plugin" 2>/dev/null
    # lilv's own benchmark host: the plugin with no note, 1024 blocks of
    # 512 frames a run, nine runs; the ratio is to a 512-frame buffer at
    # 48 kHz.
    if command -v lv2bench >/dev/null; then
        for i in 1 2 3 4 5 6 7 8 9; do
            LV2_PATH="$ROOT/build/lv2" lv2bench -n 524288 -b 512 urn:adsr-synth:lv2 | awk '{ print $1 }'
        done | sort -g | awk '{ t[NR] = $1 * 1e6 / 1024 } END {
            printf "ROW|lv2bench run(), 512 frames, no note|%.3g|%.3g|%.3g|us|< 1 %% of buffer||%.3f %% of buffer\n",
                t[5], t[1], t[9], 100 * t[5] / (512 / 48e3 * 1e6) }'
    fi
    "$B/bench_render" 2>/dev/null
    "$B/bench_redraw" 2>/dev/null
    "$B/bench_playhead" 2>/dev/null
    # One sound server per run: the window's stream chooses its back end
    # once, when the window is built. PipeWire's JACK is recorded at the
    # null sink's monitor twice: through a 10 ms monitor, as another
    # low-latency client would run beside it, and a 100 ms one.
    for server in pulse pipewire-pulse pipewire-jack jackd; do
        "$B/bench_latency" $server "$repeats" 2>/dev/null
    done
    LATENCY_MONITOR_MS=100 "$B/bench_latency" pipewire-jack "$repeats" 2>/dev/null
    "$B/bench_latency" inputs "$repeats" 2>/dev/null
    "$B/bench_periodchange" 2>/dev/null
    # jackd killed and started again under the running program, 7 times.
    "$B/bench_jackrestart" 7 2>/dev/null
    # The real program started right after a fresh server, pressed with X
    # input just after its window maps: three runs per delay.
    # The same with nothing on the monitor: the marker against the press.
    for server in pulse pipewire-pulse pipewire-jack jackd; do
        "$B/bench_latency" first-note $server 3 2>/dev/null
        "$B/bench_latency" first-note $server 1 unrecorded 2>/dev/null
    done
    "$B/bench_footprint" 2>/dev/null
} | grep '^ROW|' >"$rows"

# Instructions per 512-frame call, counted by callgrind: the same on a busy
# machine as on an idle one.
count() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null \
        --toggle-collect='bareCalls*' --toggle-collect='rendererCalls*' \
        "$B/bench_renderer" --instructions "$1" 2>&1 |
        sed -n 's/.*I   refs: *//p' | tr -d ,
}
if command -v valgrind >/dev/null; then
    bare=$(count bare)
    for s in 0 1 2 3; do
        n=$(count $s)
        name=$(echo "attack decay sustain release" | cut -d' ' -f$((s + 1)))
        awk -v b="$bare" -v n="$n" -v s="$name" 'BEGIN {
            printf "ROW|renderer instructions, %s|%.0f|%.0f|%.0f|instr/call|<= 1.2 x bare loop|bare loop %.0f|%.2f x\n",
                s, n/200, n/200, n/200, b/200, n/b }' >>"$rows"
    done
fi

# Dropouts of the real program, run as an ordinary user (no real-time
# scheduling), and of pacat at the same latency, every core of the last two
# busy with stress-ng.
n=$(nproc)
cores="$((n - 2)),$((n - 1))"
CORES=$cores SECS=60 PLAYER=program RUNAS=nobody "$ROOT/bench/dropouts.sh" run >/dev/null 2>&1
perMinute() { sed -n 's/.*= \([0-9.]*\)\/min.*/\1/p' "$ROOT/build/dropouts/run/$1.drops"; }
longest() { sed -n 's/.*longest \([0-9.]*\) ms.*/\1/p' "$ROOT/build/dropouts/run/$1.drops"; }
rt=$(perMinute rt)
pc=$(perMinute pc)
echo "ROW|dropouts under full load (cores $cores), program as nobody|$rt|$rt|$rt|/min|0|pacat 35 ms: $pc/min|longest $(longest rt) ms against $(longest pc) ms" >>"$rows"

echo "Machine: $(nproc) cores, $(uname -m), $(date -u +%Y-%m-%d)"
echo
echo "| figure | median | min-max | goal | peer | ratio |"
echo "|---|---|---|---|---|---|"
awk -F'|' '{ printf "| %s | %s %s | %s-%s | %s | %s | %s |\n", $2, $3, $6, $4, $5, $7, $8, $9 }' "$rows"
