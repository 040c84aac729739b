#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# A GTK 3 window for the reader's end-to-end test and benchmark: two entries
# with the accessible names the test looks for, and a check box; then a form:
# an entry labelled "Name:", an empty one labelled "City:" after it, an empty
# one with a placeholder and a label before it that labels nothing, and a
# spin button labelled "Level".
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
for label, text in (("Name:", "Ann"), ("City:", "")):
    entry = Gtk.Entry()
    entry.set_text(text)
    caption = Gtk.Label(label=label)
    caption.set_mnemonic_widget(entry)
    box.pack_start(caption, False, False, 0)
    box.pack_start(entry, False, False, 0)
box.pack_start(Gtk.Label(label="Street"), False, False, 0)
street = Gtk.Entry()
street.set_placeholder_text("Type a street")
box.pack_start(street, False, False, 0)
level = Gtk.SpinButton.new_with_range(0, 100, 1)
level.set_value(50)
level_label = Gtk.Label(label="Level")
level_label.set_mnemonic_widget(level)
box.pack_start(level_label, False, False, 0)
box.pack_start(level, False, False, 0)
window.add(box)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
