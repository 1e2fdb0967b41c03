#!/usr/bin/python3
# A stand-in desktop portal on the session bus: answers the file chooser's
# OpenFile with one fixed response, and notes what it was asked.
#   fake_portal.py NOTES CODE [URI]
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

notes, code = sys.argv[1], int(sys.argv[2])
uri = sys.argv[3] if len(sys.argv) > 3 else ""
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, code, results):
        pass


class FileChooser(dbus.service.Object):
    @dbus.service.method("org.freedesktop.portal.FileChooser", in_signature="ssa{sv}", out_signature="o",
                         sender_keyword="sender")
    def OpenFile(self, parent, title, options, sender=None):
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (
            sender[1:].replace(".", "_"), options["handle_token"])
        with open(notes, "w") as f:
            f.write("%s|directory=%s|modal=%s\n" % (title, bool(options.get("directory")), bool(options.get("modal", True))))
        req = Request(bus, path)
        results = {"uris": dbus.Array([uri], signature="s")} if uri else {}

        def answer():
            req.Response(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"))
            return False

        GLib.timeout_add(50, answer)
        return path


name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
FileChooser(bus, "/org/freedesktop/portal/desktop")
open(notes + ".ready", "w").close()
GLib.MainLoop().run()
