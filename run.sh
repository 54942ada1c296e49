#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds, and starts the synthesizer.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$ROOT/tools/deps.sh"
install_missing $BUILD_PACKAGES
build
exec "$ROOT/build/adsr-synth" "$@"
