#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# A GTK 3 window of the objects whose names and rows the reader reads from
# several parts: an editable combo box labelled "Find:", a table of people
# with a toggle column and an icon column, a list whose rows hold a hidden
# spinner, and a combo box whose items show an icon and a text.
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk

GLib.set_prgname("reader-gtk3-forms")
window = Gtk.Window(title="reader-gtk3-forms")
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)

find_label = Gtk.Label(label="Find:")
find = Gtk.ComboBoxText.new_with_entry()
for word in ("alpha", "beta"):
    find.append_text(word)
find_label.set_mnemonic_widget(find)
box.pack_start(find_label, False, False, 0)
box.pack_start(find, False, False, 0)

people = Gtk.ListStore(bool, str, str, str)
people.append([True, "Otto", "chaotic", "folder"])
people.append([False, "Ann", "calm", "user-trash"])
people.append([True, "Bob", "", "folder"])
table = Gtk.TreeView(model=people)
table.get_accessible().set_name("People")
table.append_column(Gtk.TreeViewColumn("Cool", Gtk.CellRendererToggle(), active=0))
table.append_column(Gtk.TreeViewColumn("Name", Gtk.CellRendererText(), text=1))
table.append_column(Gtk.TreeViewColumn("Mood", Gtk.CellRendererText(), text=2))
table.append_column(Gtk.TreeViewColumn("Icon", Gtk.CellRendererPixbuf(), icon_name=3))
box.pack_start(table, False, False, 0)

places = Gtk.ListBox()
for place in ("Home", "Desktop"):
    row = Gtk.ListBoxRow()
    inner = Gtk.Box()
    inner.pack_start(Gtk.Label(label=place), False, False, 0)
    spinner = Gtk.Spinner()
    spinner.set_no_show_all(True)
    inner.pack_start(spinner, False, False, 0)
    row.add(inner)
    places.add(row)
box.pack_start(places, False, False, 0)

authors = Gtk.ListStore(str, str)
authors.append(["emblem-default-symbolic", "Andrea"])
authors.append(["emblem-important-symbolic", "Otto"])
author = Gtk.ComboBox(model=authors)
icon = Gtk.CellRendererPixbuf()
author.pack_start(icon, False)
author.add_attribute(icon, "icon-name", 0)
name = Gtk.CellRendererText()
author.pack_start(name, True)
author.add_attribute(name, "text", 1)
author.set_active(0)
box.pack_start(author, False, False, 0)

window.add(box)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
