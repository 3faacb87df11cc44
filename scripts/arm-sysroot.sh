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
  libvorbis0a libvorbisenc2 libvorbis-dev
  libasound2 libasound2-dev
  libgtest-dev libgmock-dev
)
stamp="$sysroot/.packages"
if [[ -f "$stamp" && "$(cat "$stamp")" == "${packages[*]}" ]]; then
  exit 0
fi

if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo dpkg --add-architecture armhf
  $sudo apt-get update -qq
fi
downloads=$(mktemp -d)
chmod 755 "$downloads"  # apt fetches as its own unprivileged user
trap 'rm -rf "$downloads"' EXIT
(cd "$downloads" && apt-get download -qq "${packages[@]/%/:armhf}")
rm -rf "$sysroot"
mkdir -p "$sysroot"
for deb in "$downloads"/*.deb; do
  dpkg-deb -x "$deb" "$sysroot"
done
# Development links point at absolute paths of an installed system; make them
# point inside the folder.
find "$sysroot" -type l -lname '/*' | while read -r link; do
  ln -sfn "$sysroot$(readlink "$link")" "$link"
done
echo "${packages[*]}" > "$stamp"
