#!/usr/bin/env bash
# Unpacks the 32-bit ARM (armhf) builds of the libraries the project links
# into a folder of their own, without installing them: liba52's development
# package cannot be installed for two architectures at once, and installing
# the armhf one would remove the native one.
# Usage: scripts/arm-sysroot.sh FOLDER
set -euo pipefail
sysroot=${1:?usage: arm-sysroot.sh FOLDER}

packages=(
  liba52-0.7.4 liba52-0.7.4-dev
  libflac12 libflac-dev libogg0 libogg-dev
  libsndfile1 libsndfile1-dev libmp3lame0 libmpg123-0 libmpg123-dev libopus0 libopus-dev
  libvorbis0a libvorbisenc2 libvorbis-dev libvorbisfile3 libopusfile0 libopusfile-dev
  libasound2 libasound2-dev
  libgtest-dev libgmock-dev
)
# Qt 6 for the window and the bus, with the platform plug-ins (offscreen for
# the tests): these and everything they depend on, found below.
qt_packages=(qt6-base-dev libqt6core6 libqt6gui6 libqt6widgets6 libqt6dbus6 libqt6test6
             qt6-qpa-plugins)
# Not unpacked, nor followed: the cross compiler brings the C and C++
# run-time libraries; Qt's code generators and qmake, and fontconfig's tools,
# run on the build machine (qmake6 itself holds the compiler settings Qt's
# CMake files name); the GL drivers are loaded only for a
# display with GL, never by the offscreen platform.
not_followed=(libc6 libgcc-s1 libstdc++6 qt6-base-dev-tools qmake6-bin fontconfig shared-mime-info
              libglx-mesa0 libegl-mesa0 libgl1-mesa-dri)

stamp="$sysroot/.packages"
wanted="${packages[*]} ${qt_packages[*]} / ${not_followed[*]}"
if [[ -f "$stamp" && "$(cat "$stamp")" == "$wanted" ]]; then
  exit 0
fi

if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo dpkg --add-architecture armhf
  $sudo apt-get update -qq
fi

# The named armhf packages and, level by level, every package they depend
# on, apart from those not followed.
closure() {
  local -A seen=()
  local skip=" ${not_followed[*]} " level=("$@") next package
  while ((${#level[@]})); do
    for package in "${level[@]}"; do seen[$package]=1; done
    next=$(apt-cache depends --no-recommends --no-suggests --no-conflicts --no-breaks \
             --no-replaces --no-enhances "${level[@]/%/:armhf}" |
           sed -n 's/^ *|\{0,1\}\(Pre\)\{0,1\}Depends: \([^<][^:]*\):armhf$/\2/p' |
           sort -u) || return
    level=()
    for package in $next; do
      [[ -n "${seen[$package]:-}" || "$skip" == *" $package "* ]] || level+=("$package")
    done
  done
  printf '%s\n' "${!seen[@]}"
}
qt_closure=$(closure "${qt_packages[@]}")

downloads=$(mktemp -d)
chmod 755 "$downloads"  # apt fetches as its own unprivileged user
trap 'rm -rf "$downloads"' EXIT
# shellcheck disable=SC2086  # one word per package
all=$(printf '%s:armhf\n' "${packages[@]}" $qt_closure | sort -u)
# shellcheck disable=SC2086
(cd "$downloads" && apt-get download -qq $all)
rm -rf "$sysroot"
mkdir -p "$sysroot"
for deb in "$downloads"/*.deb; do
  dpkg-deb -x "$deb" "$sysroot"
done
# Some packages still put their libraries under /lib: one folder holds
# them all, as on a system with /usr merged.
if [[ -d "$sysroot/lib" ]]; then
  cp -a "$sysroot/lib/." "$sysroot/usr/lib/"
  rm -rf "${sysroot:?}/lib"
  ln -s usr/lib "$sysroot/lib"
fi
# Development links point at absolute paths of an installed system; make them
# point inside the folder.
find "$sysroot" -type l -lname '/*' | while read -r link; do
  ln -sfn "$sysroot$(readlink "$link")" "$link"
done
echo "$wanted" > "$stamp"
