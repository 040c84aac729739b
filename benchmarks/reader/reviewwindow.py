#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# A GTK 3 window of 200 objects for bench_reader's review row: 25 rows of a
# label, a field, a check box and a button, twice side by side.
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk

GLib.set_prgname("reader-gtk3-review")
window = Gtk.Window(title="reader-gtk3-review")
grid = Gtk.Grid(column_spacing=6, row_spacing=2)
for row in range(25):
    for half in range(2):
        n = row * 2 + half
        column = half * 4
        grid.attach(Gtk.Label(label="Item %d:" % n), column, row, 1, 1)
        entry = Gtk.Entry()
        entry.set_text("value %d" % n)
        entry.set_width_chars(10)
        grid.attach(entry, column + 1, row, 1, 1)
        grid.attach(Gtk.CheckButton(label="Check %d" % n), column + 2, row, 1, 1)
        grid.attach(Gtk.Button(label="Button %d" % n), column + 3, row, 1, 1)
window.add(grid)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
