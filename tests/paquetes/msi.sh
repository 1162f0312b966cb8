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
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
  # Starting a program takes Wine several seconds here, more than the time its service manager
  # gives a service to answer; the setting Windows has for that is raised (read at its start).
  /usr/lib/wine/wine64 reg add "HKLM\\System\\CurrentControlSet\\Control" /v ServicesPipeTimeout \
    /t REG_DWORD /d 120000 /f >/dev/null
  /usr/lib/wine/wineserver -k
  /usr/lib/wine/wineserver -p
  /usr/lib/wine/wine64 cmd /c exit 0 >/dev/null 2>&1 </dev/null
  trap "/usr/lib/wine/wineserver -k 2>/dev/null || true" EXIT
  python3 -u tests/paquetes/msi.py "$0" "$1" "$2"
' "$msi1" "$msi2" "$trabajo"
