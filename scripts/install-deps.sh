#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing VL-Tool
# needs. Safe to run again: apt skips what is already there.
set -euo pipefail
PKGS=(
  cmake ninja-build g++ pkg-config clang-format clang libclang-rt-14-dev
  qt6-base-dev qt6-serialport-dev qt6-charts-dev libqt6opengl6-dev libglu1-mesa-dev
  libvterm-dev libsimpleini-dev qtkeychain-qt6-dev qt6-gtk-platformtheme fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev
  libkissfft-dev
  avrdude srecord socat python3 desktop-file-utils
  libjpeg-turbo-progs
  xvfb xauth gnome-keyring dbus-x11 dbus-user-session
)
# xdotool and ImageMagick: scripts/screenshots.sh finds, drives and captures the windows.
PKGS+=(xdotool imagemagick)
# A real window manager and the window properties it sees (xprop, xwininfo),
# for the desktop tests.
PKGS+=(openbox x11-utils)
# The accessibility bus and the library screen readers read it with
# (Debian's python3), for the test of what a screen reader hears.
PKGS+=(at-spi2-core python3-pyatspi)
# The window icon is an SVG picture.
PKGS+=(libqt6svg6)
# xterm: the reference terminal of the whole-program benchmarks (bench/terminal).
PKGS+=(xterm)
# Real Intel HEX firmware files (the Arduino AVR bootloaders) for the image reader's tests.
PKGS+=(arduino-core-avr)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
