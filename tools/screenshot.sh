#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes docs/window.png, the picture of the window in the README.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$ROOT/tools/deps.sh"
install_missing $BUILD_PACKAGES $TEST_PACKAGES
build >/dev/null
mkdir -p "$ROOT/docs"
"$ROOT/build/tools/adsr-screenshot" "$ROOT/docs/window.png" 2>/dev/null
echo "wrote docs/window.png"
