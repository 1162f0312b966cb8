#!/usr/bin/env bash
# Tests of the installable packages (as root: they install into this machine and remove what
# they installed): the Debian package with its service and log rotation, and the Windows
# installer under Wine. `deb` or `msi` runs one of them; nothing, both.
set -euo pipefail
cd "$(dirname "$0")/.."
que=${1:-todo}
case "$que" in
  deb|todo) ;;
  msi) ;;
  *) echo "uso: $0 [deb|msi]" >&2; exit 2 ;;
esac
if [ "$que" != msi ]; then
  bash scripts/install-deps.sh test
  cmake --preset default >/dev/null
  cmake --build build/default
  bash tests/paquetes/deb.sh
fi
if [ "$que" != deb ]; then
  bash scripts/install-deps.sh windows
  bash scripts/build-windows-libs.sh >/dev/null
  bash tests/paquetes/msi.sh
fi
