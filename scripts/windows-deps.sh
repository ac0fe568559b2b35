#!/usr/bin/env bash
# Builds the static Windows x64 libraries the service links (OpenSSL, Poco, curl with Schannel,
# fmt, nlohmann-json, libjpeg-turbo, libpng, giflib, libtiff, libdeflate) with mingw-w64 from Debian's source
# packages, into a cache folder outside the clone, and prints that folder.
#
# The folder's name is a hash of this script, its patch, the toolchain file, the compiler and the
# source package versions: a second run with the same inputs finds it and returns at once, and a
# new Debian source version or a change here builds a fresh one beside it.
#   windows-deps.sh            builds if needed, prints the folder on stdout (progress on stderr)
# TW_WINDOWS_DEPS_CACHE overrides the cache root (default ~/.cache/tarnwell-print-server).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
toolchain=$top/cmake/windows/mingw-w64.cmake
poco_patch=$top/cmake/windows/poco-mingw-icmp.patch
cache=${TW_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarnwell-print-server}
jobs=${JOBS:-$(nproc)}
packages=(openssl poco curl fmtlib libpng1.6 libjpeg-turbo giflib tiff nlohmann-json3 libdeflate)
log() { echo "windows-deps: $*" >&2; }

# The upstream tarballs apt would fetch, by name (name_version.orig.tar.*): the versions in the key.
origs=$(for p in "${packages[@]}"; do apt-get source --print-uris -qq "$p" 2>/dev/null | awk '{print $2}'; done |
  grep -E '\.orig\.tar\.[a-z0-9]+$' | sort -u)
[ -n "$origs" ] || { log "no deb-src entry for apt (scripts/install-deps.sh windows adds it)"; exit 1; }
key=$({ cat "$0" "$poco_patch" "$toolchain"; echo "$origs"; x86_64-w64-mingw32-gcc-posix --version | head -1; } |
  sha256sum | cut -c1-16)
prefix=$cache/windows-deps-$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

log "building into $prefix (about 30 minutes on 2 cores; logs in $prefix.work/logs)"
work=$prefix.work
rm -rf "$prefix" "$work"
mkdir -p "$cache/debsrc" "$work"/{src,build,logs} "$prefix"/{lib,include,winshim}
ln -sf /usr/x86_64-w64-mingw32/include/winsock2.h "$prefix/winshim/Winsock2.h"
ln -sf /usr/x86_64-w64-mingw32/include/iphlpapi.h "$prefix/winshim/Iphlpapi.h"

step() {  # name command...
  local name=$1 t0=$SECONDS
  shift
  if ! "$@" >"$work/logs/$name.log" 2>&1; then
    log "FAILED: $name"
    tail -30 "$work/logs/$name.log" >&2
    exit 1
  fi
  log "$(printf '%-16s %5d s' "$name" $((SECONDS - t0)))"
}

# Only the upstream tarballs are needed; the security pool may lack a .dsc (apt then fails after
# fetching the tarball), so every fetched tarball counts and a missing one stops the build.
fetch() {
  cd "$cache/debsrc"
  for p in "${packages[@]}"; do apt-get source --download-only -qq "$p" || true; done
  for f in $origs; do [ -s "$f" ] || { echo "missing $f"; return 1; }; done
}
unpack() {
  cd "$work/src"
  for f in $origs; do tar xf "$cache/debsrc/$f"; done
  patch -d "$(echo poco-*)" -p1 <"$poco_patch"
}
step fetch fetch
step unpack unpack

src=$work/src build=$work/build
srcdir() { ls -d "$src"/$1 2>/dev/null | head -1; }  # the unpacked folder; names vary by package
nice=(nice -n 10)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cm=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTW_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF "${launcher[@]}")
cmake_step() {  # name source-dir cmake-options...
  local name=$1 dir=$2
  shift 2
  step "$name" bash -c 'cmake -S "$1" -B "$2" "${@:4}" && '"${nice[*]}"' ninja -C "$2" -j"$3" install' _ \
    "$dir" "$build/$name" "$jobs" "${cm[@]}" "$@"
}

# libdeflate (the PNG fast path's inflater): its library sources compiled directly, as its
# Makefile builds for the host.
deflate() (  # a subshell: the cd stays in it
  mkdir -p "$build/deflate" && cd "$build/deflate"
  local d f
  d=$(srcdir "libdeflate-*")
  for f in "$d"/lib/*.c "$d"/lib/*/*.c; do
    $cc -O2 -I"$d" -c "$f" -o "$(basename "$(dirname "$f")")-$(basename "$f" .c).o"
  done
  x86_64-w64-mingw32-ar rcs "$prefix/lib/libdeflate.a" ./*.o
  cp "$d/libdeflate.h" "$prefix/include/"
)

# OpenSSL 3: the libraries only.
cc=x86_64-w64-mingw32-gcc-posix
command -v ccache >/dev/null && cc="ccache $cc"
step deflate deflate
mkdir -p "$build/openssl"
step openssl bash -c "cd '$build/openssl' && '$(srcdir "openssl-*")/Configure' mingw64 no-shared no-tests \
  CC='$cc' AR=x86_64-w64-mingw32-ar RANLIB=x86_64-w64-mingw32-ranlib RC=x86_64-w64-mingw32-windres \
  --prefix='$prefix' --libdir=lib && ${nice[*]} make -j$jobs build_libs && make install_dev"

# Only what the service links: NetSSL needs Util, and Util builds without its XML and JSON
# configuration readers, which the service never uses (a third less to compile).
off=()
for c in XML JSON ENCODINGS MONGODB DATA DATA_SQLITE DATA_MYSQL DATA_POSTGRESQL DATA_ODBC REDIS ZIP PAGECOMPILER \
  PAGECOMPILER_FILE2PAGE ACTIVERECORD ACTIVERECORD_COMPILER JWT APACHECONNECTOR TESTS PROMETHEUS SEVENZIP CPPPARSER POCODOC; do
  off+=(-DENABLE_$c=OFF)
done
cmake_step poco "$(srcdir "poco-*")" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DOPENSSL_ROOT_DIR="$prefix" \
  -DENABLE_NETSSL=ON -DENABLE_CRYPTO=ON -DENABLE_UTIL=ON -DENABLE_NET=ON "${off[@]}"
# Util's package file asks for XML and JSON whether they were built or not.
sed -i '/find_dependency(Poco\(XML\|JSON\))/d' "$prefix/cmake/PocoUtilConfig.cmake"
cmake_step fmt "$(srcdir "fmt*-*")" -DFMT_TEST=OFF -DFMT_DOC=OFF
cmake_step json "$(srcdir "json-*")" -DJSON_BuildTests=OFF
# libjpeg-turbo takes a relative libdir as relative to the working folder, not the prefix.
cmake_step jpeg "$(srcdir "libjpeg-turbo-*")" -DCMAKE_INSTALL_LIBDIR="$prefix/lib" -DENABLE_SHARED=OFF -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
cmake_step png "$(srcdir "libpng-*")" -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
# giflib has only a Makefile for Unix shared libraries: its library sources compiled directly.
gif() (
  mkdir -p "$build/gif" && cd "$build/gif"
  local g
  g=$(srcdir "giflib-*")
  for f in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray; do
    $cc -O2 -c "$g/$f.c" -o "$f.o"
  done
  x86_64-w64-mingw32-ar rcs "$prefix/lib/libgif.a" ./*.o
  cp "$g/gif_lib.h" "$prefix/include/"
)
step gif gif
cmake_step tiff "$(srcdir "*tiff-*")" -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF \
  -Dtiff-opengl=OFF -Djbig=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dlerc=OFF -Dlibdeflate=OFF -Dcxx=OFF
# curl speaks only HTTP(S) here: the queues and the heartbeat need nothing else.
cmake_step curl "$(srcdir "curl-*")" -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DBUILD_CURL_EXE=OFF \
  -DBUILD_TESTING=OFF -DCURL_DISABLE_LDAP=ON -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF \
  -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_ZLIB=ON -DENABLE_MANUAL=OFF

cp -r "$work/logs" "$prefix/build-logs"
rm -rf "$work"
touch "$prefix/.complete"
echo "$prefix"
