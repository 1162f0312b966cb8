#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite (unit, fuzz-corpus
# replays and end-to-end tests of the built binary), the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows suite: the .exe and its unit
# tests cross-built with mingw-w64, run with the end-to-end tests under Wine; last, the tests of
# the installable packages (the Debian package and the Windows installer).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
bash scripts/install-test-clients.sh
jobs=$(nproc)

cmake --preset default >/dev/null
cmake --build build/default -j "$jobs"
ctest --test-dir build/default --output-on-failure -j "$jobs" --timeout 600

cmake --preset asan-ubsan >/dev/null
cmake --build build/asan-ubsan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan-ubsan -L unit --output-on-failure -j "$jobs" --timeout 900

bash scripts/test-windows.sh
bash scripts/test-paquetes.sh
