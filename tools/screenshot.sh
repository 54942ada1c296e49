#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes docs/window.png and docs/playhead.png (the A key held 700 ms), the
# pictures of the window in the README, and docs/plugin-ui.png, the plugin's
# UI in jalv.qt5 under Xvfb while a note sounds (tst_pluginhost takes it).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$ROOT/tools/deps.sh"
install_missing $BUILD_PACKAGES $TEST_PACKAGES
build >/dev/null
mkdir -p "$ROOT/docs"
"$ROOT/build/tools/adsr-screenshot" "$ROOT/docs/window.png" 2>/dev/null
"$ROOT/build/tools/adsr-screenshot" "$ROOT/docs/playhead.png" 700 2>/dev/null
ADSR_PLUGIN_UI_PNG="$ROOT/docs/plugin-ui.png" JACK_NO_START_SERVER=1 \
    "$ROOT/tests/on-xvfb.sh" "$ROOT/build/tests/tst_pluginhost" markerMovesInJalvQt5 >/dev/null
echo "wrote docs/window.png, docs/playhead.png and docs/plugin-ui.png"
