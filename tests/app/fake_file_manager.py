#!/usr/bin/python3
# A stand-in for the desktop's file manager on a private session bus: it
# writes the URIs that ShowItemProperties receives into the file named by its
# argument, so a test can see what the viewer asked for.
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

RECORD = sys.argv[1]


class FileManager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.FileManager1", in_signature="ass", out_signature="")
    def ShowItemProperties(self, uris, startup_id):
        with open(RECORD, "w") as f:
            f.write("\n".join(str(u) for u in uris))


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
name = dbus.service.BusName("org.freedesktop.FileManager1", bus)
FileManager(bus, "/org/freedesktop/FileManager1")
print("ready", flush=True)
GLib.MainLoop().run()
