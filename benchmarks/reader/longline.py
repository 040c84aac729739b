#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# A GTK 3 text view holding one line of 100,000 characters, wrapped on the
# screen (unwrapped, GTK would draw it on one surface too wide for X), for
# bench_reader's long-line rows.
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk

WORDS = ["the", "children", "were", "reading", "their", "books", "together",
         "in", "quiet", "library", "about", "people", "knowledge", "and"]
words = []
state = 1
length = 0
while length < 100000:
    state = (state * 1103515245 + 12345) & 0xFFFFFFFF
    word = WORDS[(state >> 16) % len(WORDS)]
    words.append(word)
    length += len(word) + 1
line = " ".join(words)[:100000]

GLib.set_prgname("reader-gtk3-longline")
window = Gtk.Window(title="reader-gtk3-longline")
window.set_default_size(600, 400)
view = Gtk.TextView()
view.set_wrap_mode(Gtk.WrapMode.WORD)
view.get_buffer().set_text(line)
view.get_buffer().place_cursor(view.get_buffer().get_start_iter())
view.get_accessible().set_name("Long")
scrolled = Gtk.ScrolledWindow()
scrolled.add(view)
window.add(scrolled)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
