#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# CTest fixture: a private PulseAudio server with a null sink, and a silent
# client that keeps the sink rendering in short blocks.
#   pulse-fixture.sh start DIR   |   pulse-fixture.sh stop DIR
set -u
cmd="$1"
dir="$2"
export XDG_RUNTIME_DIR="$dir" HOME="$dir"

stop() {
    for f in "$dir/silent.pid" "$dir/server.pid"; do
        [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null
        rm -f "$f"
    done
    return 0
}

case "$cmd" in
start)
    stop
    mkdir -p "$dir" && chmod 700 "$dir"
    echo "autospawn = no" >"$dir/client.conf"
    export PULSE_CLIENTCONFIG="$dir/client.conf"
    setsid pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
        --load=module-native-protocol-unix \
        --load="module-null-sink sink_name=fixture format=float32le rate=44100 channels=1" \
        >"$dir/server.log" 2>&1 </dev/null &
    echo $! >"$dir/server.pid"
    export PULSE_SERVER="unix:$dir/pulse/native"
    for _ in $(seq 100); do
        pactl info >/dev/null 2>&1 && break
        sleep 0.1
    done
    if ! pactl info >/dev/null 2>&1; then
        echo "PulseAudio did not start:" >&2
        cat "$dir/server.log" >&2
        stop
        exit 1
    fi
    setsid pacat --latency-msec=10 --raw --format=float32le --channels=1 --rate=44100 \
        </dev/zero >/dev/null 2>&1 &
    echo $! >"$dir/silent.pid"
    ;;
stop)
    stop
    ;;
esac
