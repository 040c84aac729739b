#!/usr/bin/python3
# A GTK 3 window with one of each kind of object the reader presents, for
# the reader's end-to-end test: buttons, a list, a combo box, a table with a
# toggle column and headers, a scale, and a text view with a bold word.
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk

GLib.set_prgname("reader-gtk3-widgets")
window = Gtk.Window(title="reader-gtk3-widgets")
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)

check = Gtk.CheckButton(label="Bold")
check.set_active(True)
box.pack_start(check, False, False, 0)
small = Gtk.RadioButton(label="Small")
large = Gtk.RadioButton.new_with_label_from_widget(small, "Large")
large.set_active(True)
box.pack_start(small, False, False, 0)
box.pack_start(large, False, False, 0)
box.pack_start(Gtk.ToggleButton(label="Mute"), False, False, 0)
switch = Gtk.Switch()
switch.get_accessible().set_name("Wireless")
box.pack_start(switch, False, False, 0)

listbox = Gtk.ListBox()
for fruit, colour in (("Apple", "red"), ("Pear", "green")):
    row = Gtk.ListBoxRow()
    inner = Gtk.Box()
    inner.pack_start(Gtk.Label(label=fruit), False, False, 0)
    inner.pack_start(Gtk.Label(label=colour), False, False, 0)
    row.add(inner)
    listbox.add(row)
box.pack_start(listbox, False, False, 0)

combo = Gtk.ComboBoxText()
for colour in ("Red", "Green", "Blue"):
    combo.append_text(colour)
combo.set_active(0)
box.pack_start(combo, False, False, 0)

store = Gtk.ListStore(bool, str, str)
store.append([True, "Ann", "Analyst"])
store.append([False, "Bob", "Builder"])
table = Gtk.TreeView(model=store)
table.get_accessible().set_name("People")
toggle = Gtk.CellRendererToggle()
table.append_column(Gtk.TreeViewColumn("Active", toggle, active=0))
table.append_column(Gtk.TreeViewColumn("Name", Gtk.CellRendererText(), text=1))
table.append_column(Gtk.TreeViewColumn("Role", Gtk.CellRendererText(), text=2))
box.pack_start(table, False, False, 0)

scale = Gtk.Scale.new_with_range(Gtk.Orientation.HORIZONTAL, 0, 10, 1)
scale.set_value(3)
scale.get_accessible().set_name("Level")
box.pack_start(scale, False, False, 0)

window.add(box)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
