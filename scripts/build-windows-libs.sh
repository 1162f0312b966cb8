#!/usr/bin/env bash
# Builds the libraries of the Windows .exe with mingw-w64, from Debian only: zlib from
# libz-mingw-w64-dev; Boost and RapidJSON headers from the Debian packages the Linux build uses
# (Boost.JSON and Boost.URL compiled from their one-file sources); RE2, curl and libzip from
# Debian's source packages at the very versions the Linux build links; GoogleTest from
# Debian's googletest sources.
#
# The prefix is built once per machine into a cache keyed by every input (this script, the
# toolchain file, the versions of the compiler and of each package), so a fresh clone reuses
# it; build/windows-libs in the clone is pointed at it. Prints the prefix's path.
set -euo pipefail
cd "$(dirname "$0")/.."
raiz=$(pwd)
# Machine-wide where it may write there (CI and developers run as root), else the user's own.
if [ -n "${QVL_WINDOWS_CACHE:-}" ]; then cache_base=$QVL_WINDOWS_CACHE
elif [ -w /var/cache ] || [ -w /var/cache/quelvia-agente ]; then cache_base=/var/cache/quelvia-agente
else cache_base=${XDG_CACHE_HOME:-$HOME/.cache}/quelvia-agente; fi
jobs=$(nproc)

version() { dpkg-query -W -f='${Version}' "$1"; }
fuente() { dpkg-query -W -f='${source:Package}=${source:Version}' "$1"; }

paquetes=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev libboost1.81-dev libboost-json1.81-dev
          libboost-url1.81-dev rapidjson-dev libre2-dev libcurl4-openssl-dev libzip-dev
          googletest unicode-data cmake)
entradas=$( {
  sha256sum scripts/build-windows-libs.sh cmake/mingw-w64.cmake | cut -d' ' -f1
  for p in "${paquetes[@]}"; do echo "$p $(version "$p")"; done
} )
clave=$(printf '%s\n' "$entradas" | sha256sum | cut -c1-16)
prefijo="$cache_base/windows-$clave"

enlazar() {
  mkdir -p build
  ln -sfn "$prefijo" build/windows-libs
  echo "$prefijo"
}

if [ -f "$prefijo/.completo" ]; then enlazar; exit 0; fi

mkdir -p "$cache_base"
# One build at a time per machine: a second caller waits, then finds the prefix done.
exec 9>"$cache_base/.bloqueo"
flock 9
if [ -f "$prefijo/.completo" ]; then enlazar; exit 0; fi

trabajo=$(mktemp -d "$cache_base/obra.XXXXXX")
trap 'rm -rf "$trabajo"' EXIT
destino="$trabajo/prefijo"
mkdir -p "$destino/include" "$destino/lib/pkgconfig" "$destino/lib/cmake"
export QVL_WINDOWS_PREFIX="$destino"
cruz=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$raiz/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_INSTALL_PREFIX="$destino" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF)
CXX=x86_64-w64-mingw32-g++-posix
AR=x86_64-w64-mingw32-ar
registro="$trabajo/registro.txt"
paso() { echo "== $*" >&2; }
falla() { echo "falló: $*; últimas líneas de $registro:" >&2; tail -40 "$registro" >&2; exit 1; }

# Header-only libraries straight from Debian's packages (copied, so an upgrade of them cannot
# change a prefix already keyed by their old versions).
paso "cabeceras de Boost y RapidJSON"
cp -a /usr/include/boost /usr/include/rapidjson "$destino/include/"

paso "Boost.JSON y Boost.URL"
for lib in json url; do
  printf '#include <boost/%s/src.hpp>\n' "$lib" > "$trabajo/boost_$lib.cpp"
  $CXX -std=c++20 -O2 -DBOOST_${lib^^}_STATIC_LINK -I"$destino/include" -c "$trabajo/boost_$lib.cpp" \
    -o "$trabajo/boost_$lib.o" >>"$registro" 2>&1 || falla "Boost.$lib"
  $AR rcs "$destino/lib/libboost_$lib.a" "$trabajo/boost_$lib.o"
done
boost_ver=$(sed -n 's/^#define BOOST_LIB_VERSION "\(.*\)"/\1/p' /usr/include/boost/version.hpp | tr _ .)
mkdir -p "$destino/lib/cmake/Boost-$boost_ver.0"
cat > "$destino/lib/cmake/Boost-$boost_ver.0/BoostConfig.cmake" <<'EOF'
# Boost for the Windows cross-build: headers and the two compiled libraries of this prefix.
get_filename_component(_qvl_boost "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED)
  set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_qvl_boost}/include"
    INTERFACE_COMPILE_DEFINITIONS "BOOST_ALL_NO_LIB;_WIN32_WINNT=0x0A00"
    INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")
  add_library(Boost::boost ALIAS Boost::headers)
  foreach(_c json url)
    string(TOUPPER ${_c} _C)
    add_library(Boost::${_c} STATIC IMPORTED)
    set_target_properties(Boost::${_c} PROPERTIES IMPORTED_LOCATION "${_qvl_boost}/lib/libboost_${_c}.a"
      INTERFACE_COMPILE_DEFINITIONS "BOOST_${_C}_STATIC_LINK" INTERFACE_LINK_LIBRARIES Boost::headers)
  endforeach()
endif()
foreach(_c ${Boost_FIND_COMPONENTS})
  if(_c STREQUAL "json" OR _c STREQUAL "url")
    set(Boost_${_c}_FOUND TRUE)
  else()
    set(Boost_${_c}_FOUND FALSE)
  endif()
endforeach()
set(Boost_INCLUDE_DIRS "${_qvl_boost}/include")
EOF
cat > "$destino/lib/cmake/Boost-$boost_ver.0/BoostConfigVersion.cmake" <<EOF
set(PACKAGE_VERSION "$boost_ver.0")
if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
  if(PACKAGE_FIND_VERSION STREQUAL PACKAGE_VERSION)
    set(PACKAGE_VERSION_EXACT TRUE)
  endif()
endif()
EOF

# Sources at the versions installed for the Linux build, with Debian's patches applied.
paso "fuentes de Debian"
mkdir -p "$trabajo/fuentes"
traer() {
  ( cd "$trabajo/fuentes" && apt-get source -qq \
      "$(fuente libre2-dev)" "$(fuente libcurl4-openssl-dev)" "$(fuente libzip-dev)" ) >>"$registro" 2>&1
}
# Source entries added since the last update are only known after one.
traer || { SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo; $SUDO apt-get update -qq >>"$registro" 2>&1; traer; } \
  || falla "apt-get source (¿faltan las entradas deb-src? scripts/install-deps.sh windows)"
dir_de() { find "$trabajo/fuentes" -maxdepth 1 -type d -name "$1-*" | head -1; }

paso "RE2"
re2=$(dir_de re2)
# Debian leaves the Unicode tables out of its source; they are made from unicode-data, as its
# debian/rules does. Debian's own python3 has the six module the generators import.
( cd "$re2" && PATH=/usr/bin:$PATH make -s REBUILD_TABLES=1 re2/perl_groups.cc re2/unicode_casefold.cc \
    re2/unicode_groups.cc ) >>"$registro" 2>&1 || falla "tablas de RE2"
cmake -S "$re2" -B "$trabajo/re2" "${cruz[@]}" -DRE2_BUILD_TESTING=OFF >>"$registro" 2>&1 || falla "RE2 (cmake)"
cmake --build "$trabajo/re2" -j "$jobs" --target install >>"$registro" 2>&1 || falla "RE2"
cat > "$destino/lib/pkgconfig/re2.pc" <<EOF
prefix=$destino
Name: re2
Description: RE2 regular expressions
Version: $(version libre2-dev)
Cflags: -I\${prefix}/include
Libs: -L\${prefix}/lib -lre2
EOF

# curl over Schannel (Windows' TLS and certificate store), HTTP and HTTPS only. Left out: every
# other protocol, HTTP/2 (nghttp2 is one more library to cross-build), IDN, SSH, brotli/zstd,
# the curl tool and manual, and the cookie, NTLM and Kerberos code the agent never uses.
paso "curl"
curl=$(dir_de curl)
cmake -S "$curl" -B "$trabajo/curl" "${cruz[@]}" -DBUILD_CURL_EXE=OFF -DHTTP_ONLY=ON \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
  -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
  -DCURL_ZLIB=ON -DENABLE_MANUAL=OFF -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_NTLM=ON \
  -DCURL_DISABLE_KERBEROS_AUTH=ON -DCURL_DISABLE_NEGOTIATE_AUTH=ON -DCURL_DISABLE_ALTSVC=ON \
  -DCURL_DISABLE_HSTS=ON -DENABLE_UNIX_SOCKETS=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
  >>"$registro" 2>&1 || falla "curl (cmake)"
cmake --build "$trabajo/curl" -j "$jobs" --target install >>"$registro" 2>&1 || falla "curl"

paso "libzip"
libzip=$(dir_de libzip)
cmake -S "$libzip" -B "$trabajo/libzip" "${cruz[@]}" -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF \
  -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF \
  -DENABLE_LZMA=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
  >>"$registro" 2>&1 || falla "libzip (cmake)"
cmake --build "$trabajo/libzip" -j "$jobs" --target install >>"$registro" 2>&1 || falla "libzip"

paso "GoogleTest"
cmake -S /usr/src/googletest -B "$trabajo/gtest" "${cruz[@]}" -Dgtest_disable_pthreads=OFF \
  >>"$registro" 2>&1 || falla "GoogleTest (cmake)"
cmake --build "$trabajo/gtest" -j "$jobs" --target install >>"$registro" 2>&1 || falla "GoogleTest"

# The prefix is moved into place last: paths written into its pkg-config and CMake files
# name where it will live.
grep -rlF "$destino" "$destino/lib/pkgconfig" "$destino/lib/cmake" | xargs -r sed -i "s|$destino|$prefijo|g"
printf '%s\n' "$entradas" > "$destino/entradas.txt"
touch "$destino/.completo"
rm -rf "$prefijo"
mv "$destino" "$prefijo"
enlazar
