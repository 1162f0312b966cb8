#!/usr/bin/env bash
# The Windows installer: built with wixl from the cross-built .exe (and a second one of a later
# version for the upgrade), then installed, upgraded and uninstalled under Wine by msi.py, in a
# fresh Wine prefix and a network namespace of their own (needs root, as unshare -n does).
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset windows >/dev/null
cmake --build build/windows --target msi
version=$(sed -n 's/.*"version-string": *"\([^"]*\)".*/\1/p' vcpkg.json)
siguiente=$(echo "$version" | awk -F. '{print $1"."$2"."$3+1}')
trabajo=$(mktemp -d)
trap 'rm -rf "$trabajo"' EXIT
msi1=build/windows/quelvia-agente-$version.msi
msi2=$trabajo/quelvia-agente-$siguiente.msi
( cd build/windows/msi && wixl -a x64 -D Version="$siguiente" -D Exe=quelvia-agente.exe \
    -o "$msi2" ../../../packaging/windows/quelvia-agente.wxs )

export WINEPREFIX=$trabajo/wine WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
unshare -n bash -c '
  set -euo pipefail
  ip link set lo up
  /usr/lib/wine/wineserver -p
  trap "/usr/lib/wine/wineserver -k 2>/dev/null || true" EXIT
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
  python3 -u tests/paquetes/msi.py "$0" "$1" "$2"
' "$msi1" "$msi2" "$trabajo"
