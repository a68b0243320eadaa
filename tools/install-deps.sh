#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need, when
# any is missing. Uses sudo when not root.
set -euo pipefail

PACKAGES=(cmake ninja-build g++ pkg-config ccache qt6-base-dev libtiff-dev libjpeg62-turbo-dev zlib1g-dev libdeflate-dev libisal-dev libtiff-tools
  libgtest-dev libbenchmark-dev imagemagick xvfb xauth poppler-utils python3-pil
  fonts-dejavu-core libvips-tools time util-linux
  libqt6svg6 xdotool openbox dbus-x11 at-spi2-core python3-pyatspi python3-dbus
  desktop-file-utils xdg-utils libx11-dev libglib2.0-bin python3-gi libtsan2
  clang-14 libclang-rt-14-dev)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
