#pragma once

// The application shell's own texts.
namespace vftv::app {

// The profile's identity: organisation and application name.
inline constexpr const char* kProfileOrganisation = "Vellox Application";

// Status bar: pane 0 when idle, and the lock indicators.
inline constexpr const char* kIdleText = "Ready";
inline constexpr const char* kCapsIndicator = "CAP";
inline constexpr const char* kNumIndicator = "NUM";
inline constexpr const char* kScrollIndicator = "SCRL";

// File Open: the filter of TIFF files, then every file.
inline constexpr const char* kOpenFilter =
    "TIFF Files (*.tif,*.tiff) (*.tif *.tiff);;All Files (*)";
inline constexpr const char* kOpenCaption = "Open";

// A document that cannot be opened: its path comes first.
inline constexpr const char* kCannotFindFile =
    "%1\nCannot find this file.\nPlease verify that the correct path and file name are given.";
inline constexpr const char* kCannotOpenFile = "%1\nThis file cannot be opened.";

}  // namespace vftv::app
