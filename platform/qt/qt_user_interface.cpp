#include "qt_user_interface.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QWindow>

#include "file_properties.h"
#include "print_job.h"

namespace vftv::qt {
namespace {

QString fromUtf8(const std::string& s) {
    return QString::fromStdString(s);
}

// "Label|*.a; *.b||" -> "Label (*.a *.b)": the first entry of a filter string
// of the other platform's dialogs, as Qt's dialog reads it.
QString qtFilter(const std::string& filter) {
    const QStringList parts = fromUtf8(filter).split(QLatin1Char('|'));
    if (parts.size() < 2) return fromUtf8(filter);
    QStringList patterns = parts[1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& p : patterns) p = p.trimmed();
    return parts[0] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

// Resolution of printed pages: fine enough for text and fax pages, and a
// page's raster stays within some tens of megabytes.
constexpr int kPrintDpi = 300;

}  // namespace

QtUserInterface::QtUserInterface(QWidget* parent) : parent_(parent) {
    setUserInterface(this);
}

QtUserInterface::~QtUserInterface() {
    setUserInterface(nullptr);
}

void QtUserInterface::messageBox(const std::string& text, const std::string& caption,
                                 MessageIcon icon) {
    const QMessageBox::Icon qtIcon = icon == MessageIcon::Warning ? QMessageBox::Warning
                                     : icon == MessageIcon::Error ? QMessageBox::Critical
                                                                  : QMessageBox::NoIcon;
    QMessageBox box(qtIcon, fromUtf8(caption), fromUtf8(text), QMessageBox::Ok, parent_);
    box.setObjectName(QStringLiteral("messageBox"));
    // A box shown while the wait cursor is up must still be answered with the arrow.
    const bool waiting = QApplication::overrideCursor() != nullptr;
    if (waiting) QApplication::setOverrideCursor(Qt::ArrowCursor);
    box.exec();
    if (waiting) QApplication::restoreOverrideCursor();
}

void QtUserInterface::beginWaitCursor() {
    // Before the window is on screen no one sees its cursor, and the first
    // one put up loads the cursor theme (6 to 23 ms here), which the first
    // picture of the file opened at start would wait for.
    const QWindow* window = parent_ ? parent_->windowHandle() : nullptr;
    const bool shown = !parent_ || (window && window->isExposed());
    waits_.push_back(shown);
    if (shown) QApplication::setOverrideCursor(Qt::WaitCursor);
}

void QtUserInterface::endWaitCursor() {
    if (waits_.empty()) return;
    const bool shown = waits_.back();
    waits_.pop_back();
    if (shown) QApplication::restoreOverrideCursor();
}

std::optional<std::string> QtUserInterface::askSaveFileName(const SaveFileRequest& request) {
    QFileDialog dialog(nullptr);
    dialog.setObjectName(QStringLiteral("saveAsDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(qtFilter(request.filter));
    dialog.setDefaultSuffix(fromUtf8(request.defaultExtension));
    dialog.selectFile(fromUtf8(request.proposedName));
    if (!request.overwritePrompt) dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

std::unique_ptr<PrintJob> QtUserInterface::askPrint(int minPage, int maxPage) {
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setResolution(kPrintDpi);
    printer->setFromTo(minPage, maxPage);
    bool confirmed = false;
    if (printDialogForTesting) {
        confirmed = printDialogForTesting(*printer, minPage, maxPage);
    } else {
        QPrintDialog dialog(printer.get(), parent_);
        dialog.setObjectName(QStringLiteral("printDialog"));
        dialog.setMinMax(minPage, maxPage);
        dialog.setOption(QAbstractPrintDialog::PrintPageRange);
        const bool waiting = QApplication::overrideCursor() != nullptr;
        if (waiting) QApplication::setOverrideCursor(Qt::ArrowCursor);
        confirmed = dialog.exec() == QDialog::Accepted;
        if (waiting) QApplication::restoreOverrideCursor();
    }
    if (!confirmed) return nullptr;
    return makePrintJob(std::move(printer), minPage, maxPage);
}

void QtUserInterface::showProperties(const FileProperties& properties) {
    showFileProperties(properties, parent_);
}

}  // namespace vftv::qt
