#!/usr/bin/env python3
# An accessible GTK window for tests: a title, a label and an entry named like a browser's address bar
# holding the given text. Prints "ready" once it is shown; ends when its standard input closes.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

title, address = sys.argv[1], sys.argv[2]
window = Gtk.Window(title=title)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
box.pack_start(Gtk.Label(label="Quarterly figures"), False, False, 0)
entry = Gtk.Entry()
entry.set_text(address)
entry.get_accessible().set_name("Address and search bar")
box.pack_start(entry, False, False, 0)
window.add(box)
window.set_default_size(480, 120)
window.connect("destroy", Gtk.main_quit)
window.show_all()


def ready():
    print("ready", flush=True)
    return False


def stdin_closed(*_):
    Gtk.main_quit()
    return False


GLib.idle_add(ready)
GLib.io_add_watch(sys.stdin, GLib.IO_HUP | GLib.IO_IN, stdin_closed)
Gtk.main()
