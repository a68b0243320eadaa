#pragma once

#include <QString>

#include "platform/ui.h"

class QDBusConnection;
class QDialog;
class QWidget;

namespace vftv::qt {

// Asks the desktop's file manager to show its properties window for the file
// (org.freedesktop.FileManager1 on the session bus); where none answers,
// shows our own dialog with what we know of the file.
void showFileProperties(const FileProperties& properties, QWidget* parent);

// The D-Bus request alone, on `bus`: true when a file manager took it.
bool askFileManagerForProperties(const QString& path, QDBusConnection bus);

// Our own properties dialog (not shown), with one row per fact; each value
// label's object name is the fact's ("path", "size", "modified", "pages",
// "pixels", "resolution", "compression").
QDialog* makePropertiesDialog(const FileProperties& properties, QWidget* parent);

}  // namespace vftv::qt
