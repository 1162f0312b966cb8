#!/usr/bin/env bash
# Installs what is missing, builds the agent and runs it with the given arguments
# (none: the whole agent, gateway on 127.0.0.1:8788 and DNS filter on 127.0.0.1:5353).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build
cmake --preset default -DQVL_TESTS=OFF >/dev/null
cmake --build build/default -j "$(nproc)" --target quelvia-agente
exec build/default/cmd/agente/quelvia-agente "$@"
