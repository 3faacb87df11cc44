#!/usr/bin/env bash
# Cross-builds the project for Windows with mingw-w64, 32-bit (i686, the
# device's word size, where stdcall names are decorated) and 64-bit (x86-64),
# and runs every test that applies under wine. Debian's wine64 runs 64-bit
# programs only: the 64-bit build's tests run, and they read the 32-bit
# build's files as well (their export tables).
# liba52, libFLAC and GoogleTest are built once per target into a cache,
# build-win-deps/ or the folder CORVANA_WIN_CACHE names.
# Usage: scripts/test-win.sh [--werror]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --win
cache=${CORVANA_WIN_CACHE:-$PWD/build-win-deps}
targets=(i686-w64-mingw32 x86_64-w64-mingw32)
scripts/win-deps.sh "$cache" "${targets[@]}"

common_args=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANA_BENCH=OFF)
[[ "${1:-}" == "--werror" ]] && common_args+=(-DCORVANA_WERROR=ON)
configure() {
  local folder=$1 triple=$2
  shift 2
  mkdir -p "$folder"
  cmake -S . -B "$folder" "${common_args[@]}" -DCMAKE_TOOLCHAIN_FILE="cmake/$triple.cmake" \
    -DCORVANA_WIN_DEPS="$cache/$triple" "$@" > "$folder/configure.log" 2>&1 \
    || { cat "$folder/configure.log"; exit 1; }
}
configure build-win32 i686-w64-mingw32
cmake --build build-win32 -j "$(nproc)"
configure build-win64 x86_64-w64-mingw32 -DCORVANA_WIN32_BIN_DIR="$PWD/build-win32/bin"
cmake --build build-win64 -j "$(nproc)"

# A wine prefix of the build's own, made once; its server (this prefix's
# alone) stays up while the tests run, so that each test program starts
# without booting wine again.
export WINEPREFIX=$PWD/build-win64/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
mkdir -p "$WINEPREFIX"
"$wineserver" -k 2> /dev/null || true
"$wineserver" -p
trap '"$wineserver" -k || true' EXIT
if [[ ! -d "$WINEPREFIX/drive_c" ]]; then
  "$wine" wineboot --init > /dev/null 2>&1
  # Windows without a display: the null graphics driver.
  "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f > /dev/null
fi
ctest --test-dir build-win64 --output-on-failure -j "$(nproc)"
