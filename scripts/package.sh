#!/usr/bin/env bash
# Builds the Debian packages tavik-plugin and tavik-bench for this machine's
# architecture and for armhf (the board, through the cross toolchain) into
# dist/, and checks each with lintian: an error, or a warning that no
# override explains, fails the run.
#   scripts/package.sh [ARCH ...]
# One build folder per architecture, build/package-ARCH, reused; compiler
# and linker flags are Debian's (dpkg-buildflags, with every hardening
# feature).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dist=$root/dist

native=$(dpkg --print-architecture)
arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=("$native" armhf)

mkdir -p "$dist"
lintian_failed=0
for arch in "${arches[@]}"; do
  echo "=== packages for $arch"
  build=build/package-$arch
  cross=()
  [ "$arch" = "$native" ] || cross=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/$arch-toolchain.cmake")
  flags() {
    DEB_HOST_ARCH=$arch DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1" 2>/dev/null
  }
  ldflags=$(flags LDFLAGS)
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVIK_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr -DTAVIK_MAN_PAGES=ON -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
    -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
    -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" "${cross[@]}" >/dev/null
  cmake --build "$build" -j 2 --target install_payload
  rm -f "$dist"/tavik-*_"$arch".deb
  (cd "$build" && cpack -D CPACK_OUTPUT_FILE_PREFIX="$dist" >/dev/null)
  for deb in "$dist"/tavik-*_"$arch".deb; do
    echo "lintian $(basename "$deb")"
    lintian --fail-on error,warning "$deb" || lintian_failed=1
  done
done
exit "$lintian_failed"
