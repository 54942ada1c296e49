#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes docs/window.png and docs/playhead.png (the A key held 700 ms), the
# pictures of the window in the README.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$ROOT/tools/deps.sh"
install_missing $BUILD_PACKAGES $TEST_PACKAGES
build >/dev/null
mkdir -p "$ROOT/docs"
"$ROOT/build/tools/adsr-screenshot" "$ROOT/docs/window.png" 2>/dev/null
"$ROOT/build/tools/adsr-screenshot" "$ROOT/docs/playhead.png" 700 2>/dev/null
echo "wrote docs/window.png and docs/playhead.png"
