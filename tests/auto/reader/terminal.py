#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# A VTE terminal running a shell with a short prompt, for the reader's
# end-to-end test.
import os

import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Vte", "2.91")
from gi.repository import GLib, Gtk, Vte

GLib.set_prgname("reader-vte-terminal")
window = Gtk.Window(title="reader-vte-terminal")
terminal = Vte.Terminal()
terminal.get_accessible().set_name("Shell")
environment = ["PS1=$ ", "HOME=" + os.environ.get("HOME", "/tmp"), "PATH=/usr/bin:/bin", "TERM=xterm"]
terminal.spawn_async(Vte.PtyFlags.DEFAULT, "/tmp", ["/bin/sh"], environment, GLib.SpawnFlags.DEFAULT,
                     None, None, -1, None, None, None)
window.add(terminal)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
