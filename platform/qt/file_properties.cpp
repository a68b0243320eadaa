/*
 * Shows the properties of a file, preferably in the desktop's own file manager, which is asked
 * over D-Bus. When no file manager can be reached or the call fails, showFileProperties builds a
 * dialog from the FileProperties values instead. The D-Bus calls block the calling thread until a
 * reply or a timeout.
 */
#include "file_properties.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

namespace vftv::qt {
namespace {

const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kObject = QStringLiteral("/org/freedesktop/FileManager1");
// A file manager started on demand may take a moment to answer.
constexpr int kCallTimeoutMs = 5000;

bool fileManagerAvailable(QDBusConnection& bus) {
    QDBusConnectionInterface* iface = bus.interface();
    if (!iface) return false;
    // A failed query gives false from value(), which leads on to the second check.
    if (iface->isServiceRegistered(kService).value()) return true;
    // A file manager that is not running can still serve the call if the bus is able to start it,
    // so the activatable names are asked for as well.
    const QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames"));
    const QDBusMessage reply = bus.call(ask, QDBus::Block, kCallTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().front().toStringList().contains(kService);
}

QString resolutionText(double x, double y) {
    // Rounds to two decimals without trailing zeros: 300 by 300 gives "300 dpi", 203.2 by 97.794
    // gives "203.2 x 97.79 dpi".
    const auto dpi = [](double v) { return QString::number(std::round(v * 100) / 100); };
    if (x == y) return dpi(x) + QStringLiteral(" dpi");
    return dpi(x) + QStringLiteral(" x ") + dpi(y) + QStringLiteral(" dpi");
}

}  // namespace

bool askFileManagerForProperties(const QString& path, QDBusConnection bus) {
    if (!bus.isConnected() || !fileManagerAvailable(bus)) return false;
    // The service name is passed twice because the interface bears the same name.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kObject, kService,
                                                       QStringLiteral("ShowItemProperties"));
    // The method expects a list of URIs and a startup id. Full encoding keeps special characters
    // valid in the URI, a space becoming %20.
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    // An error reply or a timeout gives false, and the caller then falls back to the dialog.
    return reply.type() == QDBusMessage::ReplyMessage;
}

// The dialog belongs to `parent`; with a null parent the caller has to see to its deletion.
QDialog* makePropertiesDialog(const FileProperties& p, QWidget* parent) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("propertiesDialog"));
    dialog->setWindowTitle(QFileInfo(QString::fromStdString(p.path)).fileName() +
                           QStringLiteral(" Properties"));
    auto* form = new QFormLayout;
    const QLocale locale;
    const auto row = [&](const QString& label, const char* name, const QString& value) {
        auto* field = new QLabel(value);
        field->setObjectName(QString::fromLatin1(name));
        field->setTextInteractionFlags(Qt::TextSelectableByMouse);
        field->setAccessibleName(label);
        form->addRow(label + QLatin1Char(':'), field);
    };
    row(QStringLiteral("Location"), "path", QString::fromStdString(p.path));
    // In an English locale, 1536 bytes read "1.50 KiB (1,536 bytes)".
    row(QStringLiteral("Size"), "size",
        locale.formattedDataSize(static_cast<qint64>(p.sizeBytes)) + QStringLiteral(" (") +
            locale.toString(static_cast<qulonglong>(p.sizeBytes)) + QStringLiteral(" bytes)"));
    row(QStringLiteral("Modified"), "modified",
        locale.toString(QDateTime::fromSecsSinceEpoch(p.modified), QLocale::LongFormat));
    row(QStringLiteral("Pages"), "pages",
        QStringLiteral("%1 (page %2 shown)").arg(p.pageCount).arg(p.page));
    row(QStringLiteral("Page size"), "pixels",
        QStringLiteral("%1 x %2 pixels").arg(p.width).arg(p.height));
    row(QStringLiteral("Resolution"), "resolution", resolutionText(p.xDpi, p.yDpi));
    row(QStringLiteral("Compression"), "compression", QString::fromStdString(p.compression));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    // The Close button has the reject role, so it emits rejected, not accepted.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(dialog);
    // This also makes the dialog the parent of the labels, which had none until now, so they are
    // deleted with it.
    layout->addLayout(form);
    layout->addWidget(buttons);
    return dialog;
}

void showFileProperties(const FileProperties& properties, QWidget* parent) {
    if (askFileManagerForProperties(QString::fromStdString(properties.path),
                                    QDBusConnection::sessionBus()))
        return;
    // Modeless, like the file manager's window: the viewer stays usable.
    QDialog* dialog = makePropertiesDialog(properties, parent);
    // Nothing keeps the pointer after this function returns, so the dialog must delete itself when
    // closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

}  // namespace vftv::qt
