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
mkdir -p "$WINEPREFIX"  # wineserver needs the folder; Wine fills an empty one on first start
"$wineserver" -p || true  # one may be running for this prefix already (a run before this one)
trap '"$wineserver" -k 2>/dev/null || true' EXIT
/usr/lib/wine/wine64 cmd /c exit 0 >/dev/null 2>&1 || true

ctest --test-dir build/windows --output-on-failure -j "$jobs" --timeout 900

# The release zip: the .exe and the installer's notes, and the packed .exe starts.
cmake --build build/windows --target package >/dev/null
zip=$(ls -t build/windows/quelvia-agente-*-windows-x86_64.zip | head -1)
caja=$(mktemp -d)
trap 'rm -rf "$caja"; "$wineserver" -k 2>/dev/null || true' EXIT
unzip -q "$zip" -d "$caja"
for f in quelvia-agente.exe LEEME.txt; do
  [ -f "$caja"/quelvia-agente-*/"$f" ] || { echo "falta $f en $zip" >&2; exit 1; }
done
/usr/lib/wine/wine64 "$caja"/quelvia-agente-*/quelvia-agente.exe version | grep -q '^quelvia-agente ' \
  || { echo "el .exe de $zip no arranca" >&2; exit 1; }
echo "paquete: $zip"
