#!/usr/bin/python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# A WebKitGTK window showing a local page with caret browsing on, for the
# reader's web test. Under Xvfb as root the engine's sandbox cannot start:
# WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 (the pages are the test's own
# files). The window keeps its title when a link is followed: the document
# object on the bus takes the new page's title.
import os
import sys

os.environ.setdefault("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1")

import gi
gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2

GLib.set_prgname("reader-web-page")
window = Gtk.Window(title="reader-web-page")
view = WebKit2.WebView()
view.get_settings().set_enable_caret_browsing(True)
view.load_uri("file://" + os.path.abspath(sys.argv[1]))
window.add(view)
window.resize(600, 400)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
