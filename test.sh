#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing (the test tools too), builds, and runs the tests.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$ROOT/tools/deps.sh"
install_missing $BUILD_PACKAGES $TEST_PACKAGES
build
cd "$ROOT/build"
ctest --output-on-failure -j "$(nproc)" "$@"
