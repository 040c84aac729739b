#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# A GTK 3 entry whose text changes once without telling the accessibility
# bus, for the reader's re-read test. Activating the entry (its AT-SPI action
# "activate") appends " unseen" through the entry's buffer, which GTK does not
# report, then inserts "x" at the start, which it does.
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk

GLib.set_prgname("reader-gtk3-drift")
window = Gtk.Window(title="reader-gtk3-drift")
entry = Gtk.Entry()
entry.set_text("drift here")
entry.get_accessible().set_name("drift")


def drift(widget):
    buffer = widget.get_buffer()
    buffer.insert_text(buffer.get_length(), " unseen", -1)
    widget.insert_text("x", 0)


entry.connect("activate", drift)
window.add(entry)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
