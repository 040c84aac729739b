#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# A GTK 3 window with one of each kind of object the reader presents, for
# the reader's end-to-end test: buttons, a list, a combo box, a table with a
# toggle column and headers, a scale, a menu bar, a tree, and a text view
# with a selection and a bold word. Its Close button asks in a message dialog.
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk

GLib.set_prgname("reader-gtk3-widgets")
window = Gtk.Window(title="reader-gtk3-widgets")
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)

accelerators = Gtk.AccelGroup()
window.add_accel_group(accelerators)
menubar = Gtk.MenuBar()
file_item = Gtk.MenuItem.new_with_mnemonic("_File")
file_menu = Gtk.Menu()
file_menu.set_accel_group(accelerators)
file_item.set_submenu(file_menu)
new_item = Gtk.MenuItem.new_with_mnemonic("_New")
new_item.add_accelerator("activate", accelerators, Gdk.KEY_n, Gdk.ModifierType.CONTROL_MASK,
                         Gtk.AccelFlags.VISIBLE)
file_menu.append(new_item)
wrap_item = Gtk.CheckMenuItem(label="Wrap")
wrap_item.set_active(True)
file_menu.append(wrap_item)
left_item = Gtk.RadioMenuItem(label="Left")
left_item.set_active(True)
file_menu.append(left_item)
right_item = Gtk.RadioMenuItem.new_with_label_from_widget(left_item, "Right")
file_menu.append(right_item)
recent_item = Gtk.MenuItem(label="Recent")
recent_menu = Gtk.Menu()
recent_menu.append(Gtk.MenuItem(label="notes.txt"))
recent_item.set_submenu(recent_menu)
file_menu.append(recent_item)
menubar.append(file_item)
box.pack_start(menubar, False, False, 0)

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
colour_label = Gtk.Label(label="Color")
colour_label.set_mnemonic_widget(combo)
box.pack_start(colour_label, False, False, 0)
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

tree_store = Gtk.TreeStore(str)
fruit = tree_store.append(None, ["Fruit"])
tree_store.append(fruit, ["Apple"])
tree_store.append(fruit, ["Pear"])
vegetables = tree_store.append(None, ["Vegetables"])
tree_store.append(vegetables, ["Leek"])
tree = Gtk.TreeView(model=tree_store)
tree.get_accessible().set_name("Food")
tree.append_column(Gtk.TreeViewColumn("Food", Gtk.CellRendererText(), text=0))
tree.set_headers_visible(False)
tree.expand_row(tree_store.get_path(fruit), False)
box.pack_start(tree, False, False, 0)

buffer = Gtk.TextBuffer()
buffer.set_text("Plain and bold words\nSecond line\nLast line")
bold = buffer.create_tag("bold", weight=700)
buffer.apply_tag(bold, buffer.get_iter_at_offset(10), buffer.get_iter_at_offset(14))
# "Plain" selected, the caret after it.
buffer.select_range(buffer.get_iter_at_offset(5), buffer.get_iter_at_offset(0))
view = Gtk.TextView(buffer=buffer)
view.get_accessible().set_name("Notes")
box.pack_start(view, False, False, 0)

close = Gtk.Button(label="Close")
box.pack_start(close, False, False, 0)

window.add(box)
window.connect("destroy", Gtk.main_quit)


def show_dialog(button):
    dialog = Gtk.MessageDialog(transient_for=window, message_type=Gtk.MessageType.QUESTION,
                               buttons=Gtk.ButtonsType.OK_CANCEL, text="Save changes?")
    dialog.format_secondary_text("They will be lost otherwise.")
    dialog.set_title("Unsaved notes")
    dialog.connect("response", lambda d, r: d.destroy())
    dialog.show_all()


close.connect("clicked", show_dialog)
window.show_all()
Gtk.main()
