#!/usr/bin/env bash
# Builds quelvia-agente.exe and its unit tests for Windows with mingw-w64 and runs them, and the
# end-to-end suite against the .exe, under Wine. The Windows libraries are built once per
# machine (scripts/build-windows-libs.sh) and reused after.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh windows
bash scripts/build-windows-libs.sh >/dev/null
jobs=$(nproc)

cmake --preset windows >/dev/null
cmake --build build/windows -j "$jobs"

# One Wine prefix for the whole run, made on first use, with one wineserver kept alive across
# the tests so that each start of the .exe does not pay for Wine's own start.
export WINEPREFIX=${QVL_WINEPREFIX:-$(pwd)/build/windows/wine}
export WINEDEBUG=-all
wineserver=/usr/lib/wine/wineserver  # Debian's wine64 puts its programs here, not on PATH
"$wineserver" -p
trap '"$wineserver" -k 2>/dev/null || true' EXIT
/usr/lib/wine/wine64 cmd /c exit 0 >/dev/null 2>&1 || true

ctest --test-dir build/windows --output-on-failure -j "$jobs" --timeout 900
