#!/usr/bin/env bash
# Sets up, builds and starts Lorvo. Without a display it runs under Xvfb,
# saves a screenshot and says where.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bauen.sh
export GSETTINGS_BACKEND=memory
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/lorvo-desktop
fi
bild="${LORVO_SCREENSHOT:-$PWD/build/screenshot.png}"
nummer=99
while [ -e "/tmp/.X11-unix/X$nummer" ]; do nummer=$((nummer + 1)); done
Xvfb ":$nummer" -noreset -screen 0 1400x900x24 -nolisten tcp &
xvfb=$!
trap 'kill $programm $xvfb 2>/dev/null || true' EXIT
export DISPLAY=":$nummer"
sleep 1
./build/lorvo-desktop &
programm=$!
sleep "${LORVO_WARTEN:-6}"
import -window root "$bild"
echo "Lorvo läuft ohne Bildschirm unter Xvfb; Bildschirmfoto: $bild"
