#!/usr/bin/env bash
# Builds the Debian package dist/vardune_<version>_<arch>.deb: the two programs and their data in Release with
# Debian's build flags (hardening included), without tests or benchmarks; then cpack; then the
# checks of scripts/check-install.sh on that build and package, lintian among them.
# usage: scripts/package.sh [BUILD_DIR]     (build-package/ unless named)
# scripts/check-deb.sh dist/vardune_*.deb tries the package in a clean Debian root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --packages programs checks

build="${1:-build-package}"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARDUNE_BUILD_TESTS=OFF -DVARDUNE_BUILD_BENCH=OFF \
    "-DCMAKE_C_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)" \
    "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" ${VARDUNE_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$(nproc)"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="dist/vardune_${version}_$(dpkg --print-architecture).deb"
mkdir -p dist
rm -f "$deb"
cpack -G DEB --config "$build/CPackConfig.cmake" -B dist >/dev/null
rm -rf dist/_CPack_Packages
[ -f "$deb" ] || { echo "package: cpack made no $deb" >&2; exit 1; }
scripts/check-install.sh "$build" "$deb"
echo "package: $deb"
