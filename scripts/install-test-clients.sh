#!/usr/bin/env bash
# Installs the npm clients that the end-to-end tests drive (the official AI SDKs) into the
# tests' own folder, from the lock file when present.
set -euo pipefail
cd "$(dirname "$0")/../tests/e2e/clientes" 2>/dev/null || exit 0
[ -f package.json ] || exit 0
if [ ! -d node_modules ] || [ package.json -nt node_modules ]; then
  if [ -f package-lock.json ]; then npm ci --no-audit --no-fund --loglevel=error
  else npm install --no-audit --no-fund --loglevel=error; fi
fi
