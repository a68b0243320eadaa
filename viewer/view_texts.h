#pragma once

// The texts the view shows the user.
namespace vftv::viewer {

// The application title: the caption of the framework's message boxes.
inline constexpr const char* kAppTitle = "VelloxFreeTiffViewer";
// The status bar's text for the page on display: display size, page, pages.
inline constexpr const char* kStatusFormat = "Tagged Image File Format (%d x %d)  Pages %d/%d";
inline constexpr const char* kCouldNotLoadText = "Could not load the image file.";

// The Save As dialog: one entry, TIFF files.
inline constexpr const char* kSaveAsFilter = "TIFF Files (*.tif;*.tiff)|*.tif; *.tiff||";
inline constexpr const char* kSaveAsDefaultExtension = "tif";
inline constexpr const char* kSaveAsProposedName = "image";

// Temporary folders of a commit: this prefix and the tick count.
inline constexpr const char* kTempFolderPrefix = "VelloxTiff";

}  // namespace vftv::viewer
