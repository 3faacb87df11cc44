#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# Usage: scripts/setup.sh [--fuzz] [--arm]
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  liba52-0.7.4-dev libflac-dev libsndfile1-dev libasound2-dev libcairo2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  binutils-mingw-w64-x86-64 jq clang-format
  flac desktop-file-utils
  # A desktop's sound server and ALSA's plug-ins for it: the sound tests run
  # once more with them (scripts/sound-server-check.sh).
  libasound2-plugins pulseaudio pulseaudio-utils
  # aplay, beside which bench/wakeups.sh measures the player.
  alsa-utils
  # Qt 6 for the window, the bus and playerctl for MPRIS, an X server and a
  # font for the window's picture.
  qt6-base-dev qt6-qpa-plugins dbus dbus-daemon playerctl xvfb xauth fonts-dejavu-core
)
for option in "$@"; do
  case "$option" in
    --fuzz) packages+=(clang libclang-rt-14-dev) ;;
    --arm) packages+=(g++-arm-linux-gnueabihf qemu-user) ;;
    *) echo "setup.sh: unknown option $option" >&2; exit 2 ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  # Another install may hold dpkg's lock (a second checkout set up at the
  # same time): wait for it instead of failing.
  lock_wait=(-o DPkg::Lock::Timeout=900)
  $sudo apt-get "${lock_wait[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
