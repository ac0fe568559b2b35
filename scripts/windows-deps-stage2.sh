#!/usr/bin/env bash
# The Windows libraries' second stage: zint (barcodes) and FreeType (text) for the label preview,
# built with mingw-w64 from Debian's source packages on top of the first stage's folder
# (scripts/windows-deps.sh), and prints the combined folder.
#
# The folder is the first stage's files (hard links) plus these libraries, named by a hash of the
# first stage's folder name, this script, the toolchain file, the compiler and these source
# versions: a library added here costs its own build only, never the first stage's 30 minutes.
#   windows-deps-stage2.sh     builds both stages if needed, prints the folder on stdout
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
toolchain=$top/cmake/windows/mingw-w64.cmake
cache=${TW_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarnwell-print-server}
jobs=${JOBS:-$(nproc)}
packages=(zint freetype)
log() { echo "windows-deps-stage2: $*" >&2; }

base=$("$here/windows-deps.sh")
# Only the main upstream tarball of each (FreeType's demos and documentation come separately).
origs=$(for p in "${packages[@]}"; do apt-get source --print-uris -qq "$p" 2>/dev/null | awk '{print $2}'; done |
  grep -E '\.orig\.tar\.[a-z0-9]+$' | sort -u)
[ -n "$origs" ] || { log "no deb-src entry for apt (scripts/install-deps.sh windows adds it)"; exit 1; }
key=$({ basename "$base"; cat "$0" "$toolchain"; echo "$origs"; x86_64-w64-mingw32-gcc-posix --version | head -1; } |
  sha256sum | cut -c1-16)
prefix=$cache/windows-deps-stage2-$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

log "building into $prefix (logs in $prefix.work/logs)"
work=$prefix.work
rm -rf "$prefix" "$work"
mkdir -p "$cache/debsrc" "$work"/{src,build,logs}
cp -al "$base" "$prefix" 2>/dev/null || cp -a "$base" "$prefix"
rm -f "$prefix/.complete"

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
fetch() {
  cd "$cache/debsrc"
  for p in "${packages[@]}"; do apt-get source --download-only -qq "$p" || true; done
  for f in $origs; do [ -s "$f" ] || { echo "missing $f"; return 1; }; done
}
unpack() {
  cd "$work/src"
  for f in $origs; do tar xf "$cache/debsrc/$f"; done
}
step fetch fetch
step unpack unpack
srcdir() { ls -d "$work/src"/$1 2>/dev/null | head -1; }
cc=x86_64-w64-mingw32-gcc-posix
command -v ccache >/dev/null && cc="ccache $cc"

# zint's CMake build always makes the shared library and its Qt and PNG parts: its library
# sources are compiled directly instead, without PNG output (the preview draws the modules itself).
zint() (
  mkdir -p "$work/build/zint" && cd "$work/build/zint"
  local z f
  z=$(srcdir "zint-*")/backend
  for f in "$z"/*.c; do
    [ "$(basename "$f")" = dllversion.c ] && continue
    echo "$cc -O2 -DNO_PNG -c $f -o $(basename "$f" .c).o"
  done | nice -n 10 xargs -P "$jobs" -I{} sh -c '{}'
  x86_64-w64-mingw32-ar rcs "$prefix/lib/libzint.a" ./*.o
  cp "$z/zint.h" "$prefix/include/"
)
step zint zint

# FreeType for TrueType/OpenType outlines: the system zlib (its own copy would clash with it at
# link time) and none of its other optional libraries.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache)
step freetype bash -c 'cmake -S "$1" -B "$2" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$3" -DTW_WINDOWS_DEPS="$4" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$4" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF \
    -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON \
    "${@:6}" && nice -n 10 ninja -C "$2" -j"$5" install' _ \
  "$(srcdir "freetype-*")" "$work/build/freetype" "$toolchain" "$prefix" "$jobs" "${launcher[@]}"

mkdir -p "$prefix/build-logs"
cp -r "$work/logs" "$prefix/build-logs/stage2"
rm -rf "$work"
touch "$prefix/.complete"
echo "$prefix"
