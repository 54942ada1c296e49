#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Dropouts per minute under full CPU load: bench_droptone (the program's
# stream settings) and pacat at the same latency, side by side on one private
# PulseAudio server, each on its own null sink, both recorded from the sinks'
# monitors, with stress-ng keeping every core of the set busy at normal
# priority. Not a test: it takes a minute and its figures vary from run to run.
#   bench/dropouts.sh NAME [bench_droptone options...]
# Environment:
#   CORES=14,15      cores for everything (server, players, recorders, load)
#   SECS=60          length of the run
#   PACAT_MS=35      pacat --latency-msec (35 matches 3 buffers of 512 frames)
#   RUNAS=nobody     run bench_droptone as this user (no real-time scheduling)
#   SERVER_OPTS=...  extra pulseaudio options, e.g. "--realtime=no --high-priority=no"
#   SILENT=1         hold each sink at 10 ms with a silent client, as the tests do
#   LOAD=0           no stress-ng
#   PLAYER=program   the real program instead of bench_droptone: adsr-synth
#                    under Xvfb with its low C held down by xdotool (261.63 Hz)
# Prints the two summary lines; the run's logs stay in build/dropouts/NAME.
set -u
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
B="$ROOT/build/bench"
NAME=${1:?name}
shift
OUT="$ROOT/build/dropouts/$NAME"
rm -rf "$OUT"
mkdir -p "$OUT"
SECS=${SECS:-60}
T="taskset -c ${CORES:-14,15}"
D=$(mktemp -d /tmp/dropouts.XXXXXX)
# Readable by another user, for RUNAS.
chmod 755 "$D"
echo "autospawn = no" >"$D/client.conf"
chmod 644 "$D/client.conf"
export XDG_RUNTIME_DIR=$D HOME=$D PULSE_SERVER=unix:$D/pulse/native PULSE_CLIENTCONFIG=$D/client.conf
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait "${pids[@]}" 2>/dev/null
    rm -rf "$D"
}
trap cleanup EXIT

if [ ! -f "$D/tone.raw" ]; then
    python3 -c "
import array, math, sys
a = array.array('f', [0.5 * math.sin(2 * math.pi * (i % 100) / 100) for i in range(44100 * ($SECS + 10))])
sys.stdout.buffer.write(a.tobytes())" >"$D/tone.raw"
fi
sink() { echo "module-null-sink sink_name=$1 format=float32le rate=44100 channels=1 sink_properties=device.description=$1"; }
# shellcheck disable=SC2086
$T pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit ${SERVER_OPTS:-} \
    --load="module-native-protocol-unix auth-anonymous=1" --load="$(sink rt)" --load="$(sink pc)" \
    2>"$OUT/server.log" &
server=$!
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
chmod 755 "$D/pulse"
chmod 666 "$D/pulse/native"
pactl set-default-sink rt
raw=(--raw --format=float32le --channels=1 --rate=44100)
for k in rt pc; do
    $T parec -d $k.monitor "${raw[@]}" --latency-msec=100 >"$OUT/$k.raw" &
    pids+=($!)
done
if [ "${SILENT:-0}" = 1 ]; then
    for k in rt pc; do
        $T pacat -d $k --latency-msec=10 "${raw[@]}" </dev/zero &
        pids+=($!)
    done
    sleep 3
fi
if [ "${LOAD:-1}" = 1 ]; then
    $T stress-ng --cpu "$(echo "${CORES:-14,15}" | tr , '\n' | wc -l)" --timeout $((SECS + 8))s \
        >/dev/null 2>&1 &
    pids+=($!)
    sleep 0.5
fi
$T pacat -d pc --latency-msec="${PACAT_MS:-35}" "${raw[@]}" "$D/tone.raw" >"$OUT/pacat.log" 2>&1 &
pacat=$!
pids+=($pacat)
runas=()
[ -n "${RUNAS:-}" ] && runas=(runuser -u "$RUNAS" --)
hz=441
if [ "${PLAYER:-droptone}" = program ]; then
    hz=261.6255653005986
    # A display of its own; -ac lets RUNAS's user draw on it.
    disp=:$((200 + $$ % 500))
    Xvfb "$disp" -ac -nolisten tcp -screen 0 1280x1024x24 >"$OUT/xvfb.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do DISPLAY=$disp xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done
    $T "${runas[@]}" env DISPLAY="$disp" QT_QPA_PLATFORM=xcb HOME="$D" XDG_RUNTIME_DIR="$D" \
        PULSE_SERVER="$PULSE_SERVER" PULSE_CLIENTCONFIG="$D/client.conf" JACK_NO_START_SERVER=1 \
        JACK_DEFAULT_SERVER=no-jack-server-here "$ROOT/build/adsr-synth" >"$OUT/program.log" 2>&1 &
    player=$!
    pids+=($player)
    w=$(DISPLAY=$disp timeout 20 xdotool search --sync --onlyvisible --name MainWindow | head -1)
    # Low C, held for the whole run: a steady sine once the sustain is reached.
    DISPLAY=$disp xdotool mousemove --window "$w" 265 480 mousedown 1
    sleep 5
    pactl list sink-inputs >"$OUT/sink-inputs.txt" 2>&1
    sleep $((SECS - 5))
    DISPLAY=$disp xdotool mouseup 1
    sleep 1
    kill $player
    wait $player 2>/dev/null
else
    $T "${runas[@]}" "$B/bench_droptone" --seconds "$SECS" "$@" >"$OUT/droptone.log" 2>&1 &
    player=$!
    sleep 5
    pactl list sink-inputs >"$OUT/sink-inputs.txt" 2>&1
    wait $player
fi
kill $pacat
cleanup
trap - EXIT
kill $server
wait $server 2>/dev/null
rm -rf "$D"
echo "== $NAME: ${PLAYER:-bench_droptone} $* RUNAS=${RUNAS:-$(whoami)} PACAT_MS=${PACAT_MS:-35} SILENT=${SILENT:-0} SERVER_OPTS=${SERVER_OPTS:-}"
for k in rt pc; do
    f=$hz
    [ $k = pc ] && f=441
    "$B/bench_dropcount" "$OUT/$k.raw" "$f" >"$OUT/$k.drops"
    rm -f "$OUT/$k.raw"
    echo "$([ $k = rt ] && echo "  ${PLAYER:-droptone}" || echo "  pacat  ") $(tail -1 "$OUT/$k.drops" | cut -d: -f2-)"
done
