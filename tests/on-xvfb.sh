#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command on a private Xvfb display of its own, with Qt's X11 platform:
#   on-xvfb.sh COMMAND [ARG...]
# XVFB_SCREEN sets the screen (default 1024x768x24).
# Xvfb picks a free display number itself (-displayfd), so that tests running
# side by side never race for one.
set -euo pipefail
dir=$(mktemp -d)
mkfifo "$dir/fd"
Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1024x768x24}" -nolisten tcp 3>"$dir/fd" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$dir"' EXIT
read -r -t 30 number <"$dir/fd"
DISPLAY=":$number" QT_QPA_PLATFORM=xcb "$@"
