#!/usr/bin/env python3
# Owns org.a11y.Bus on the session bus and hangs, in one of two ways:
#   no-answer   GetAddress never answers: a launcher that hangs;
#   silent-bus  GetAddress names a socket that accepts connections and then never says a word: an
#               accessibility bus that hangs in the middle of the handshake.
# Prints "ready" once it owns the name; ends when its standard input closes.
import os
import socket
import sys
import tempfile

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)
mode = sys.argv[1] if len(sys.argv) > 1 else "no-answer"

held = []  # accepted connections, kept open and never answered
listener = None
if mode == "silent-bus":
    directory = tempfile.mkdtemp(prefix="silent-bus-")
    path = os.path.join(directory, "bus")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(16)

    def accept(*_):
        connection, _ = listener.accept()
        held.append(connection)
        return True

    GLib.io_add_watch(listener.fileno(), GLib.IO_IN, accept)


class HungLauncher(dbus.service.Object):
    @dbus.service.method("org.a11y.Bus", out_signature="s", async_callbacks=("reply", "error"))
    def GetAddress(self, reply, error):
        if mode == "silent-bus":
            reply("unix:path=" + path)
        # no-answer: neither reply nor error; the caller waits until it gives up


bus = dbus.SessionBus()
name = dbus.service.BusName("org.a11y.Bus", bus, do_not_queue=True)
launcher = HungLauncher(bus, "/org/a11y/bus")
loop = GLib.MainLoop()
GLib.io_add_watch(sys.stdin, GLib.IO_HUP | GLib.IO_IN, lambda *_: loop.quit())
print("ready", flush=True)
loop.run()
if listener is not None:
    listener.close()
    os.unlink(path)
    os.rmdir(directory)
