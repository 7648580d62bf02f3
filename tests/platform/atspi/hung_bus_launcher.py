#!/usr/bin/env python3
# Owns org.a11y.Bus on the session bus and never answers GetAddress: an accessibility bus launcher that
# hangs. Prints "ready" once it owns the name; ends when its standard input closes.
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)


class HungLauncher(dbus.service.Object):
    @dbus.service.method("org.a11y.Bus", out_signature="s", async_callbacks=("reply", "error"))
    def GetAddress(self, reply, error):
        pass  # neither reply nor error: the caller waits until it gives up


bus = dbus.SessionBus()
name = dbus.service.BusName("org.a11y.Bus", bus, do_not_queue=True)
launcher = HungLauncher(bus, "/org/a11y/bus")
loop = GLib.MainLoop()
GLib.io_add_watch(sys.stdin, GLib.IO_HUP | GLib.IO_IN, lambda *_: loop.quit())
print("ready", flush=True)
loop.run()
