#!/usr/bin/env bash
# Installs what the build (and, with "test", the tests) need from Debian's packages and npm.
# Idempotent and quick when everything is present.  Usage: install-deps.sh build|test|bench|fuzz|windows
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")

build_pkgs=(cmake make g++ pkg-config ca-certificates
  libpoco-dev libcurl4-openssl-dev nlohmann-json3-dev libfmt-dev libssl-dev
  libpng-dev libdeflate-dev libjpeg62-turbo-dev libgif-dev libtiff-dev libcups2-dev
  libgtest-dev libgmock-dev libbenchmark-dev ghostscript dpkg-dev
  libfreetype-dev libzint-dev fonts-roboto-unhinted)
# The Windows build (scripts/windows-deps.sh, cmake/windows/): mingw-w64, Debian's source packages
# of the dependencies, and GoogleTest's sources for the tests that run under wine.
windows_pkgs=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev ninja-build perl patch googletest wine64 zip)
test_pkgs=(cups cups-client beanstalkd age netcat-openbsd curl python3 procps openssl iproute2 libzxing-dev
  g++-mingw-w64-x86-64 wine64 chromium systemd "${windows_pkgs[@]}")
bench_pkgs=(wrk nginx-light)
# clang-14, Debian's default, has no std::expected over libstdc++ 12; the fuzzers and the
# sanitized test build use clang 16.
fuzz_pkgs=(clang-16 libclang-rt-16-dev llvm-16)

want=("${build_pkgs[@]}")
case "${1:-build}" in
  build) ;;
  windows) want+=("${windows_pkgs[@]}" curl iproute2) ;;
  test) want+=("${test_pkgs[@]}") ;;
  bench) want+=("${test_pkgs[@]}" "${bench_pkgs[@]}") ;;
  fuzz) want+=("${test_pkgs[@]}" "${fuzz_pkgs[@]}") ;;
  *) echo "usage: $0 build|test|bench|fuzz|windows" >&2; exit 2 ;;
esac

# Node.js may come from Debian (nodejs + npm) or from a vendor's nodejs package that carries npm
# itself and conflicts with Debian's npm: only ask for them when there is no npm at all.
command -v npm >/dev/null 2>&1 || want+=(nodejs npm)

# apt-get source (scripts/windows-deps.sh) needs deb-src entries: the Debian deb822 entries again
# with Types: deb-src.
src_list=/etc/apt/sources.list.d/tarnwell-deb-src.sources
need_src=no
if [ "${1:-build}" != build ] && ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  need_src=yes
fi

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ] || [ $need_src = yes ]; then
  if [ $need_src = yes ]; then
    echo "Adding deb-src entries beside Debian's deb entries"
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed -n '/^Types:/,/^$/p' /etc/apt/sources.list.d/debian.sources |
        sed 's/^Types:.*/Types: deb-src/' | $sudo tee "$src_list" >/dev/null
    fi
    if grep -qs '^deb ' /etc/apt/sources.list; then
      sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | $sudo tee "${src_list%.sources}.list" >/dev/null
    fi
  fi
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Front-end assets compiled into the executable, and the test peers that come from npm.
npm_install() {  # folder
  local dir=$1
  [ -f "$dir/package.json" ] || return 0
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error && touch node_modules)
  fi
}
npm_install "$top/web"
if [ "${1:-build}" != build ]; then
  npm_install "$top/tests/services"
  npm_install "$top/tests/browser"
fi
if [ "${1:-build}" = bench ]; then
  npm_install "$top/bench/peers"
fi
