#pragma once

#include <QByteArray>
#include <QRect>
#include <QVariant>
#include <optional>

class QWidget;

namespace vftv::app {

// The main window's placement as it is kept between runs: the other
// platform's 44-byte little-endian placement record, stored as the value
// "MAIN_WP" of the user's settings "Vellox Free Tiff Viewer".
struct WindowPlacement {
    static constexpr int kRecordSize = 44;
    static constexpr int kShowNormal = 1;
    static constexpr int kShowMaximized = 3;

    std::uint32_t flags = 0;
    std::uint32_t showCmd = kShowNormal;
    QPoint minPosition{-1, -1};
    QPoint maxPosition{-1, -1};
    QRect normal;  // the window's rectangle when neither maximized nor minimized

    QByteArray encode() const;
    // Nothing unless `record` holds exactly 44 bytes.
    static std::optional<WindowPlacement> decode(const QByteArray& record);
};

// Reads "MAIN_WP": its bytes when the value is a byte array of at most 44
// bytes, else nothing (a string, or too long, is not read at all).
std::optional<QByteArray> readPlacementValue();
// Writes "MAIN_WP"; failures are ignored.
void writePlacementValue(const QByteArray& record);

// The placement of `window` now, and restoring one onto it (the maximized
// state is taken on when the window is shown).
WindowPlacement placementOf(const QWidget& window);
void applyPlacement(QWidget& window, const WindowPlacement& placement);

}  // namespace vftv::app
