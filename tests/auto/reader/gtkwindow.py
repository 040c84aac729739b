#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# A GTK 3 window for the reader's end-to-end test and benchmark: two entries
# with the accessible names the test looks for, and a check box.
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk

GLib.set_prgname("reader-gtk3-window")
window = Gtk.Window(title="reader-gtk3-window")
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
for name, text in (("first", "GTK first entry"), ("second", "GTK second entry")):
    entry = Gtk.Entry()
    entry.set_text(text)
    entry.get_accessible().set_name(name)
    box.pack_start(entry, False, False, 0)
box.pack_start(Gtk.CheckButton(label="Bold"), False, False, 0)
window.add(box)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
