#!/usr/bin/env bash
# Cross-builds the libraries the Windows build needs — liba52, libFLAC and
# GoogleTest — as static libraries for each mingw-w64 target, from Debian's
# own sources, into CACHE/TRIPLE. A target whose folder holds a finished build
# is kept as it is, so that a second run costs nothing.
# Usage: scripts/win-deps.sh CACHE TRIPLE...
set -euo pipefail
cd "$(dirname "$0")/.."

cache=$(realpath -m "$1")
shift
sources=$cache/sources
# Bumped whenever what is built here changes, so that an old cache is rebuilt.
recipe=3
work=$(mktemp -d)
chmod 755 "$work"  # apt's download user writes into it
trap 'rm -rf "$work"' EXIT

# Debian's sources, fetched once for both targets. apt-get source needs a
# deb-src entry: it lives in a private apt configuration (lists and caches of
# its own) that is removed after the download, so the machine's apt never
# sees it and no other install meets it.
fetch_sources() {
  [[ -f "$sources/.complete" ]] && return
  rm -rf "$sources"
  mkdir -p "$sources" "$work/apt/sources.list.d" "$work/apt/lists/partial" "$work/apt/cache"
  touch "$work/apt/sources.list"
  cat > "$work/apt/sources.list.d/debian-src.sources" <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  local private=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o "Dir::Etc::SourceParts=$work/apt/sources.list.d"
                 -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache")
  apt-get "${private[@]}" update -qq
  (cd "$sources" && apt-get "${private[@]}" source -qq a52dec flac > /dev/null)
  rm -rf "$work/apt"
  touch "$sources/.complete"
}

# Builds one target's libraries into its folder of the cache.
build_target() {
  local triple=$1 prefix=$cache/$1 jobs=$2
  local toolchain=$PWD/cmake/$triple.cmake
  local work=$work/$triple
  rm -rf "$prefix"
  mkdir -p "$prefix" "$work"

  # liba52: autotools. Its configure finds the compiler's `inline` spelling and
  # writes it into config.h as a macro, which then redefines the keyword for
  # mingw's own headers and breaks their inline functions at link time.
  cp -r "$sources"/a52dec-*/ "$work/a52"
  (
    cd "$work/a52"
    # The 32-bit target computes in SSE registers, as its toolchain file says.
    local flags="-O3"
    [[ "$triple" == i686-* ]] && flags+=" -msse2 -mfpmath=sse"
    CFLAGS="$flags" ./configure -q --host="$triple" --prefix="$prefix" --disable-shared --enable-static \
      --disable-win --disable-oss > configure.log 2>&1 || { cat configure.log; exit 1; }
    sed -i 's/^#define inline .*$/\/* inline as the compiler has it *\//' include/config.h
    make -s -j "$jobs" -C liba52 > build.log 2>&1 || { cat build.log; exit 1; }
    make -s -C liba52 install > /dev/null
    make -s -C include install > /dev/null
  )

  # libFLAC: its own CMake build, the C library alone, static.
  cmake -S "$(echo "$sources"/flac-*/)" -B "$work/flac" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
    -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_OGG=OFF -DWITH_STACK_PROTECTOR=OFF \
    > "$work/flac.log" 2>&1 || { cat "$work/flac.log"; exit 1; }
  cmake --build "$work/flac" -j "$jobs" > "$work/flac.log" 2>&1 || { cat "$work/flac.log"; exit 1; }
  cmake --install "$work/flac" > /dev/null
  # Its headers declare the functions as imports from a DLL unless told
  # otherwise: every user of the static library must say so.
  sed -i 's/^Cflags: .*/& -DFLAC__NO_DLL/' "$prefix/lib/pkgconfig/flac.pc"

  # GoogleTest and GoogleMock from the sources Debian ships with libgtest-dev.
  cmake -S /usr/src/googletest -B "$work/gtest" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -Dgtest_disable_pthreads=OFF > "$work/gtest.log" 2>&1 || { cat "$work/gtest.log"; exit 1; }
  cmake --build "$work/gtest" -j "$jobs" > "$work/gtest.log" 2>&1 || { cat "$work/gtest.log"; exit 1; }
  cmake --install "$work/gtest" > /dev/null

  echo "$recipe" > "$prefix/.complete"
}

targets=()
for triple in "$@"; do
  [[ "$(cat "$cache/$triple/.complete" 2>/dev/null)" == "$recipe" ]] || targets+=("$triple")
done
((${#targets[@]})) || exit 0
fetch_sources
# The targets build side by side, sharing the machine's processors.
jobs=$(((($(nproc) + ${#targets[@]} - 1) / ${#targets[@]})))
pids=()
for triple in "${targets[@]}"; do
  build_target "$triple" "$jobs" &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid"
done
