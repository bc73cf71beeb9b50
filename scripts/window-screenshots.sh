#!/usr/bin/env bash
# Takes the window's screenshots in docs/screenshots through a virtual X server
# (Xvfb): builds the build/ tree's window_screenshots and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target window_screenshots
build/bin/window_screenshots docs/screenshots
