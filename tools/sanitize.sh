#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the tests with sanitizers, in a build folder of their own, and runs
# them:
#   tools/sanitize.sh asan [ctest arguments]   AddressSanitizer + UBSan, every test
#   tools/sanitize.sh tsan [ctest arguments]   ThreadSanitizer (clang's), the tests that
#                                              play through the real stream (PulseAudio;
#                                              on JACK the slowed client would miss
#                                              periods), then the program itself: a
#                                              note and Quit on PulseAudio and on jackd
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$ROOT/tools/deps.sh"
mode="${1:?asan or tsan}"
shift
compiler=()
install_missing $BUILD_PACKAGES $TEST_PACKAGES

case "$mode" in
asan)
    flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
    targets="all"
    # Leaks are valgrind's part (tst_program); ASan's leak report would list
    # the caches that Qt, fontconfig and libpulse keep until exit.
    export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    # The PipeWire rows measure the server's timing (another program's tone
    # stays clean) and run the same program code as the jackd row.
    select=(-E "format|licence_lines|install_layout|deb_package|tst_backends_pipewire")
    ;;
tsan)
    # clang's ThreadSanitizer: its runtime comes in libclang-rt-dev.
    install_missing clang libclang-rt-dev
    compiler=(-DCMAKE_CXX_COMPILER=clang++)
    flags="-fsanitize=thread"
    targets="tst_playing tst_program"
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$ROOT/tests/tsan.supp"
    select=(-R "tst_playing")
    ;;
*)
    echo "usage: $0 asan|tsan [ctest arguments]" >&2
    exit 2
    ;;
esac

dir="$ROOT/build-$mode"
cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${compiler[@]}" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
# shellcheck disable=SC2086
cmake --build "$dir" -j "$(nproc)" --target adsr-synth $targets
cd "$dir"
ctest --output-on-failure -j "$(nproc)" "${select[@]}" "$@"
if [ "$mode" = tsan ]; then
    # The instrumented program as a child process under Xvfb, on a private
    # PulseAudio server and a private jackd: any report ends it with
    # ThreadSanitizer's status, and the test says what it printed.
    QT_QPA_PLATFORM=offscreen JACK_NO_START_SERVER=1 \
        XDG_CONFIG_HOME="$dir/tests/home/program-tsan/config" \
        XDG_DATA_HOME="$dir/tests/home/program-tsan/data" \
        "$dir/tests/tst_program" playsOnEachServer
fi
