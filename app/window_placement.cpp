/*
 * Turns a window's placement into a fixed-size byte record and back, and keeps that record in the
 * user's settings. To save, the data goes through placementOf, encode and writePlacementValue; to
 * restore, through readPlacementValue, decode and applyPlacement. Reading and decoding can each
 * yield nothing, so both results need a check before use.
 */
#include "window_placement.h"

#include <QSettings>
#include <QWidget>
#include <QtEndian>
#include <array>
#include <cstring>

namespace vftv::app {
namespace {

const char* const kSettingsName = "Vellox Free Tiff Viewer";
const char* const kValueName = "MAIN_WP";

void put(QByteArray& out, int offset, std::int32_t v) {
    qToLittleEndian<std::int32_t>(v, out.data() + offset);
}
using Record = std::array<char, WindowPlacement::kRecordSize>;
std::int32_t get(const Record& in, int offset) {
    return qFromLittleEndian<std::int32_t>(in.data() + offset);
}

// One settings file of its own, no application subkey.
QSettings settings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromLatin1(kSettingsName));
}

}  // namespace

QByteArray WindowPlacement::encode() const {
    QByteArray out(kRecordSize, '\0');
    put(out, 0, kRecordSize);
    put(out, 4, static_cast<std::int32_t>(flags));
    put(out, 8, static_cast<std::int32_t>(showCmd));
    put(out, 12, minPosition.x());
    put(out, 16, minPosition.y());
    put(out, 20, maxPosition.x());
    put(out, 24, maxPosition.y());
    put(out, 28, normal.left());
    put(out, 32, normal.top());
    // The far edges are stored exclusive: left 100 and width 800 give 900, where QRect::right()
    // would give 899 and lose a pixel.
    put(out, 36, normal.left() + normal.width());
    put(out, 40, normal.top() + normal.height());
    return out;
}

std::optional<WindowPlacement> WindowPlacement::decode(const QByteArray& record) {
    if (record.size() != kRecordSize) return std::nullopt;
    Record raw;
    std::memcpy(raw.data(), record.constData(), raw.size());
    WindowPlacement p;
    p.flags = static_cast<std::uint32_t>(get(raw, 4));
    p.showCmd = static_cast<std::uint32_t>(get(raw, 8));
    p.minPosition = {get(raw, 12), get(raw, 16)};
    p.maxPosition = {get(raw, 20), get(raw, 24)};
    // Widened to 64 bits because the difference of two 32-bit edges can overflow. Reversed edges,
    // such as left 500 and right 300, clamp to width 0.
    const std::int64_t left = get(raw, 28), top = get(raw, 32);
    const std::int64_t right = get(raw, 36), bottom = get(raw, 40);
    p.normal = QRect(static_cast<int>(left), static_cast<int>(top),
                     static_cast<int>(std::clamp<std::int64_t>(right - left, 0, INT32_MAX)),
                     static_cast<int>(std::clamp<std::int64_t>(bottom - top, 0, INT32_MAX)));
    return p;
}

std::optional<QByteArray> readPlacementValue() {
    const QVariant value = settings().value(QString::fromLatin1(kValueName));
    if (value.typeId() != QMetaType::QByteArray) return std::nullopt;
    const QByteArray bytes = value.toByteArray();
    // A shorter array passes here and is turned away by decode, which wants the exact size.
    if (bytes.size() > WindowPlacement::kRecordSize) return std::nullopt;
    return bytes;
}

void writePlacementValue(const QByteArray& record) {
    QSettings s = settings();
    s.setValue(QString::fromLatin1(kValueName), record);
    s.sync();
}

WindowPlacement placementOf(const QWidget& window) {
    WindowPlacement p;
    p.showCmd =
        window.isMaximized() ? WindowPlacement::kShowMaximized : WindowPlacement::kShowNormal;
    // While maximized or minimized, geometry() is not the rectangle to return to, so the normal
    // one is taken.
    p.normal =
        window.isMaximized() || window.isMinimized() ? window.normalGeometry() : window.geometry();
    return p;
}

void applyPlacement(QWidget& window, const WindowPlacement& placement) {
    // Set before the maximized state, so that this rectangle is the one the window returns to when
    // un-maximized.
    window.setGeometry(placement.normal);
    if (placement.showCmd == WindowPlacement::kShowMaximized)
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

}  // namespace vftv::app
