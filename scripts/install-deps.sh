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
  # the packages' tests: building and checking the .deb, its unit and its log rotation
  dpkg-dev lintian systemd logrotate man-db adduser init-system-helpers
)
# Node.js and npm (for the official SDK clients in the end-to-end tests) only when the machine
# has none: a Node.js from another source already ships its own npm, which Debian's conflicts with.
command -v npm >/dev/null 2>&1 || TEST_PKGS+=(nodejs npm)
BENCH_PKGS=(wrk nginx-light dnsperf dnsmasq-base)
# The Windows .exe: the cross compilers, Windows' zlib, what RE2's Unicode tables are made from,
# and Wine to run the tests. RE2, curl and libzip come from Debian's source packages, so the
# source entries are enabled beside the binary ones.
WINDOWS_PKGS=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
              unicode-data python3-six wine64 dpkg-dev
              wixl msitools)  # the MSI, built here from its WiX source

want=("${BUILD_PKGS[@]}")
case "${1:-all}" in
  build) ;;
  test) want+=("${TEST_PKGS[@]}" "${WINDOWS_PKGS[@]}") ;;  # the test command runs the Windows suite too
  windows) want+=("${WINDOWS_PKGS[@]}") ;;
  all) want+=("${TEST_PKGS[@]}" "${BENCH_PKGS[@]}" "${WINDOWS_PKGS[@]}") ;;
  *) echo "uso: $0 [build|test|windows|all]" >&2; exit 2 ;;
esac

SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
fuentes_nuevas=0
case "${1:-all}" in
  test|windows|all)
    # deb-src entries for every deb entry of Debian's own list, in a file of their own.
    lista=/etc/apt/sources.list.d/debian.sources
    propia=/etc/apt/sources.list.d/quelvia-fuentes.sources
    if [ -f "$lista" ] && ! grep -qs '^Types:.*deb-src' "$lista" "$propia"; then
      sed 's/^Types: .*/Types: deb-src/' "$lista" | $SUDO tee "$propia" >/dev/null
      fuentes_nuevas=1
    elif [ -f /etc/apt/sources.list ] && ! grep -qs '^deb-src' /etc/apt/sources.list \
         /etc/apt/sources.list.d/*.list; then
      sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | $SUDO tee /etc/apt/sources.list.d/quelvia-fuentes.list >/dev/null
      fuentes_nuevas=1
    fi ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ "$fuentes_nuevas" = 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  [ ${#missing[@]} -eq 0 ] || $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
