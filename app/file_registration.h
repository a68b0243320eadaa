#pragma once

#include <string>

// Makes the program a handler of TIFF files for the desktop, the freedesktop
// way, on every start:
//
// - the desktop entry VelloxFreeTiff.File.desktop, with our icon written
//   beside it as VelloxFreeTiff.File.svg, in the system applications folder
//   (the first absolute entry of $XDG_DATA_DIRS, else /usr/local/share, +
//   /applications) and in $XDG_DATA_HOME/applications (else
//   ~/.local/share/applications);
// - in $XDG_CONFIG_HOME/mimeapps.list (else ~/.config/mimeapps.list): the
//   entry among the [Added Associations] of image/tiff and, only for root,
//   the entry as the [Default Applications] one;
// - update-desktop-database on every applications folder where a file
//   changed.
//
// A variable that is unset, empty or not an absolute path counts as unset.
// Files are replaced atomically and only when their content changes, so a
// second start changes nothing, not even a modification time. Nothing is ever
// removed, and every failure (no rights, a read-only folder, something in the
// way) skips that write silently: the program starts all the same.

// Registers the association of image/tiff with our entry in mimeapps.list.
// Called first by RegisterFileTypes.
void RegisterAppCapabilities() noexcept;

// Everything above. `programPath` is the absolute path of the running
// executable (no entry is written for a relative or empty one); `iconSvg` the
// bytes of the program's icon (no icon is written, and the entry names none,
// when it is empty).
void RegisterFileTypes(const std::string& programPath, const std::string& iconSvg) noexcept;
