#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# A GTK 3 window with one entry: says "focus" when the compositor gives it
# the keyboard and "text:" and the entry's text after each change, a line
# each on standard output.
import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk


def say(line):
    print(line, flush=True)


window = Gtk.Window(title="Typed text")
entry = Gtk.Entry()
window.add(entry)
entry.connect("changed", lambda e: say("text:" + e.get_text()))
window.connect("focus-in-event", lambda w, event: say("focus"))
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
