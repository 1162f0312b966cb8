#!/usr/bin/env bash
# Installs every Debian package that building, running and testing quelvia-agente needs.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

BUILD_PKGS=(
  build-essential cmake ninja-build pkg-config git
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev rapidjson-dev
  libre2-dev libcurl4-openssl-dev libzip-dev zlib1g-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  ca-certificates
)
TEST_PKGS=(
  curl python3 python3-docx python3-openpyxl python3-reportlab
  poppler-utils qpdf bind9-dnsutils unzip
  iproute2  # brings up the loopback of the namespace the real AI client runs in, cut off
)
# Node.js and npm (for the official SDK clients in the end-to-end tests) only when the machine
# has none: a Node.js from another source already ships its own npm, which Debian's conflicts with.
command -v npm >/dev/null 2>&1 || TEST_PKGS+=(nodejs npm)
BENCH_PKGS=(wrk nginx-light dnsperf dnsmasq-base)

want=("${BUILD_PKGS[@]}")
case "${1:-all}" in
  build) ;;
  test) want+=("${TEST_PKGS[@]}") ;;
  all) want+=("${TEST_PKGS[@]}" "${BENCH_PKGS[@]}") ;;
  *) echo "uso: $0 [build|test|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
