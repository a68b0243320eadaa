#!/usr/bin/env bash
# install-peers.sh: installs the desktop viewers that bench/screen/run.sh
# times against vftv, with the image plugins each needs to open TIFF. For the
# screen benchmark only: the project's build, tests and CI need none of this.
# Debian 12, as root. Checks afterwards that each viewer's TIFF path is there.
set -euo pipefail
[[ $(id -u) == 0 ]] || { echo "run as root" >&2; exit 1; }

# Gwenview and Okular are KDE 5 (Qt 5) programs on Debian 12: Qt 5's TIFF
# plugin (qt5-image-formats-plugins) and KDE's extra formats are what let
# Gwenview read TIFF; Okular reads it with the libtiff generator of
# okular-extra-backends (okular alone would fall back to Qt's image reader).
# Eye of GNOME reads through gdk-pixbuf, whose TIFF loader ships with
# libgdk-pixbuf-2.0-0; Evince has a libtiff backend of its own; geeqie and
# feh (imlib2) use libtiff directly.
PACKAGES=(
  gwenview okular okular-extra-backends qt5-image-formats-plugins kimageformat-plugins
  eog evince libgdk-pixbuf-2.0-0 librsvg2-common
  geeqie feh
  x11-utils xdotool x11-apps imagemagick xvfb openbox dbus-x11 python3-xlib
)
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${PACKAGES[@]}"

missing=0
check() { # check WHAT PATTERN: a file of an installed package matches PATTERN
  if dpkg -L "${@:3}" 2>/dev/null | grep -qE "$2"; then echo "ok: $1"
  else echo "MISSING: $1" >&2; missing=1; fi
}
check "Qt 5 TIFF plugin (Gwenview)" 'imageformats/libqtiff\.so$' qt5-image-formats-plugins
check "Okular TIFF generator" 'okularGenerator_tiff\.so$' okular-extra-backends
check "gdk-pixbuf TIFF loader (eog)" 'pixbufloader-tiff\.so$|libgdk_pixbuf-2\.0\.so' libgdk-pixbuf-2.0-0
check "Evince TIFF backend" 'tiffdocument|libtiffdocument' evince libevdocument3-4
for v in gwenview eog evince okular geeqie feh; do
  command -v "$v" >/dev/null || { echo "MISSING: $v" >&2; missing=1; }
done
exit "$missing"
