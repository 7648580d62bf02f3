#!/usr/bin/env python3
# Accessible GTK windows for tests, each with a title, a label and an entry named like a browser's address
# bar holding the given text:
#   accessible_window.py TITLE ADDRESS [ACCESSIBLE-TITLE [TITLE ADDRESS ACCESSIBLE-TITLE]...]
# An ACCESSIBLE-TITLE other than "" is what the accessibility tree calls the window in place of its title,
# as Chromium marks a private window there only. Prints "ready" and the X window ids once all are shown;
# ends when its standard input closes (a pipe; any other input: when it is ended).
import os
import stat
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, GLib, Gtk  # noqa: E402,F401

args = sys.argv[1:]
if len(args) == 2:
    args.append("")
windows = []
for i in range(0, len(args) - 2, 3):
    title, address, accessible_title = args[i], args[i + 1], args[i + 2]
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
    if accessible_title:
        window.get_accessible().set_name(accessible_title)
    windows.append(window)


def ready():
    # A window on a Wayland desktop has no X id: 0 stands for it.
    ids = [str(w.get_window().get_xid()) if hasattr(w.get_window(), "get_xid") else "0" for w in windows]
    print("ready " + " ".join(ids), flush=True)
    return False


def stdin_closed(*_):
    Gtk.main_quit()
    return False


GLib.idle_add(ready)
# Started with a pipe on standard input, it ends when that closes; with anything else (/dev/null) it runs
# until it is ended.
if stat.S_ISFIFO(os.fstat(sys.stdin.fileno()).st_mode):
    GLib.io_add_watch(sys.stdin, GLib.IO_HUP | GLib.IO_IN, stdin_closed)
Gtk.main()
