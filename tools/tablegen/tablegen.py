#!/usr/bin/python3
"""Writes the built-in French tables and the language tables from liblouis's data.

    tablegen.py            regenerate the files in the source tree
    tablegen.py --check    regenerate into a temporary directory and compare

Output, relative to the source root:
    GenericDriver/Resources/french2017.kbr   input table (cell to character)
    GenericDriver/Resources/french2017.fbr   command table (chord to command)
    Velotact/BrailleTables/<base>.dbr/.kbr/.fbr
                                             one set per language (see LANGUAGE_TABLES);
                                             French2017.* are the built-in French files,
                                             and French2017.dbr is also the built-in
                                             braille table (character to cell): the
                                             resource files name it, there is no copy

The output depends only on the liblouis data and on this script: no dates,
no paths, no dictionary order.
"""

import argparse
import filecmp
import hashlib
import os
import re
import sys
import tempfile

SOURCE_ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DEFAULT_TABLES = "/usr/share/liblouis/tables"
MAIN_TABLE = "fr-bfu-comp8.utb"
# Only the letters come from an include; the other includes (braille patterns,
# multi-cell maths) have nothing for the code points we write.
LETTER_INCLUDE = "latinLetterDef8Dots.uti"
CRLF = b"\r\n"
# Digests of the liblouis files the committed tables were generated from. A
# Debian update of liblouis-data changes them; the check then says so and is
# skipped instead of failing for a reason the code did not cause.
INPUTS_DIGEST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "inputs.sha256")
CHECK_SKIPPED = 77

# Windows-1252 positions 0x80 to 0x9F: the Unicode character, or None where
# the code page has nothing.
CP1252_HIGH = [
    0x20AC, None, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, None, 0x017D, None,
    None, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, None, 0x017E, 0x0178,
]
FULL_CELL = 0xFF

CHAR_OPCODES = {"space", "punctuation", "digit", "letter", "lowercase", "uppercase",
                "litdigit", "sign", "math"}


def fail(message):
    sys.stderr.write("tablegen: %s\n" % message)
    sys.exit(1)


def dots_to_cell(dots):
    cell = 0
    for d in dots:
        if not "1" <= d <= "8":
            raise ValueError(dots)
        cell |= 1 << (int(d) - 1)
    return cell


def cell_to_dots(cell):
    return "".join(str(n + 1) for n in range(8) if cell & (1 << n))


def parse_char(text):
    if text.startswith("\\x") and len(text) == 6:
        return int(text[2:], 16)
    if len(text) == 1:
        return ord(text)
    return None


def read_louis_table(path):
    """One-cell character definitions of a liblouis table file, in file order."""
    entries = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            fields = line.split()
            if not fields or fields[0].startswith("#"):
                continue
            if fields[0] in ("noback", "nofor"):
                continue
            if fields[0] not in CHAR_OPCODES or len(fields) < 3:
                continue
            code = parse_char(fields[1])
            if code is None:
                fail("%s:%d: unexpected character field %r" % (path, number, fields[1]))
            dots = fields[2]
            if dots == "0":
                cell = 0
            elif re.fullmatch("[1-8]+", dots):
                cell = dots_to_cell(dots)
            else:
                continue  # several cells: not a computer braille entry
            entries.append((code, cell))
    return entries


def load_cells(tables_dir):
    """Code point to cell for every character the built-in tables need."""
    cells = {}
    for name in (LETTER_INCLUDE, MAIN_TABLE):
        path = os.path.join(tables_dir, name)
        if not os.path.isfile(path):
            fail("missing %s (Debian package liblouis-data)" % path)
        for code, cell in read_louis_table(path):
            if code in cells and cells[code] != cell:
                fail("%s defines U+%04X twice with different cells" % (name, code))
            cells[code] = cell

    wanted = [c for c in range(256) if not 0x80 <= c <= 0x9F]
    wanted += [c for c in CP1252_HIGH if c is not None]
    missing = [c for c in wanted if c not in cells]
    if missing:
        fail("no cell for " + ", ".join("U+%04X" % c for c in missing))
    return {c: cells[c] for c in wanted}


def check_rules(cells):
    """The properties the built-in table promises; a regeneration that breaks
    one of them is refused rather than written."""
    if cells[0x20] != 0:
        fail("the space is not the blank cell")
    for small in range(ord("a"), ord("z") + 1):
        if cells[small - 32] != cells[small] | 0x40:
            fail("%c is not %c plus dot 7" % (small - 32, small))
    for digit in range(1, 10):
        if cells[ord("0") + digit] != cells[ord("a") + digit - 1] | 0x20:
            fail("digit %d is not its letter plus dot 6" % digit)
    if cells[ord("0")] != dots_to_cell("3456"):
        fail("digit 0 is not dots 3456")
    # One cell per code position, so that typing can find the character again.
    seen = {}
    for position in range(256):
        cell = position_cell(cells, position)
        if cell == FULL_CELL:
            continue
        if cell in seen:
            fail("positions %d and %d share cell %s" % (seen[cell], position, cell_to_dots(cell)))
        seen[cell] = position


def position_cell(cells, position):
    """Cell of a Windows-1252 code position."""
    if 0x80 <= position <= 0x9F:
        unicode = CP1252_HIGH[position - 0x80]
        return FULL_CELL if unicode is None else cells[unicode]
    return cells[position]


def cross_check_with_liblouis(cells):
    """Asks liblouis itself, when its Python binding is there, for every
    printable character; the output never depends on it."""
    try:
        import louis
    except ImportError:
        return
    for code, cell in sorted(cells.items()):
        if code < 0x20 or code == 0x7F:
            continue
        braille = louis.translateString([MAIN_TABLE], chr(code), mode=louis.dotsIO | louis.ucBrl)
        if len(braille) != 1 or ord(braille) - 0x2800 != cell:
            fail("liblouis translates U+%04X as %r, the data says %s"
                 % (code, braille, cell_to_dots(cell)))


def lines_bytes(lines, encoding):
    return b"".join(line.encode(encoding) + CRLF for line in lines)


def braille_table(cells):
    lines = [
        "; French 8-dot computer braille table (TBFR2007), one cell per character",
        "; Written by tools/tablegen/tablegen.py from liblouis fr-bfu-comp8.utb: do not edit",
        "; code=dots: decimal character code, raised dots 1 to 8",
        "; Codes 0 to 255, 128 to 159 as the Windows-1252 code positions, 12345678 where it has none",
    ]
    for code in range(256):
        cell = position_cell(cells, code)
        lines.append("%d=%s" % (code, cell_to_dots(cell)))
    lines.append("; Windows-1252 characters of 0x80 to 0x9F, with the cell of their code position")
    for unicode in CP1252_HIGH:
        if unicode is not None:
            lines.append("%d=%s" % (unicode, cell_to_dots(cells[unicode])))
    lines.append("; Unicode braille patterns, each its own cell")
    for cell in range(256):
        lines.append("%d=%s" % (0x2800 + cell, cell_to_dots(cell)))
    return lines_bytes(lines, "ascii")


def input_table(cells):
    lines = []
    for position in range(256):
        if 0x80 <= position <= 0x9F:
            unicode = CP1252_HIGH[position - 0x80]
            code = position if unicode is None else unicode
        else:
            code = position
        lines.append("\\%d=%s" % (code, cell_to_dots(position_cell(cells, position))))
    return lines_bytes(lines, "ascii")


# Keys 9 and A are the two extra keys beside the braille keys. Their digit
# chords follow the numeric keypad: key 9 for its arrows, key A for the
# separate navigation block. Function keys are key 9 with the letters a to l.
# Every title and comment is given in French, then in English: the chords are
# the same in every language, only the words around them change.
COMMAND_GROUPS = [
    (("Touches d'édition", "Editing keys"), [
        ("CMD_BACKSPACE", "9", ("Retour arrière : touche 9 seule", "Backspace: key 9 alone")),
        ("CMD_SPACE", "A", ("Espace : touche A seule", "Space: key A alone")),
        ("CMD_ENTER", "9A", ("Entrée : touches 9 et A", "Enter: keys 9 and A")),
        ("CMD_TAB", "2345A", ("t", "t")),
        ("CMD_SHIFT_TAB", "23457A", ("T", "T")),
        ("CMD_ESC", "15A", ("e : Échap", "e: Escape")),
        ("CMD_INS", "35A", None),
        ("CMD_DEL", "234A", ("s : Suppr", "s: Delete")),
    ]),
    (("Touches de déplacement", "Navigation keys"), [
        ("Touche 9 et les chiffres du pavé numérique", "Key 9 and the digits of the numeric keypad"),
        ("CMD_HOME", "124569", ("Numpad7", "Numpad7")),
        ("CMD_UP", "12569", ("Numpad8", "Numpad8")),
        ("CMD_PAGEUP", "2469", ("Numpad9", "Numpad9")),
        ("CMD_LEFT", "14569", ("Numpad4", "Numpad4")),
        ("CMD_RIGHT", "12469", ("Numpad6", "Numpad6")),
        ("CMD_END", "169", ("Numpad1", "Numpad1")),
        ("CMD_DOWN", "1269", ("Numpad2", "Numpad2")),
        ("CMD_PAGEDOWN", "1469", ("Numpad3", "Numpad3")),
        ("Bloc de déplacement séparé : touche A et les mêmes chiffres",
         "Separate navigation block: key A and the same digits"),
        ("CMD_102HOME", "12456A", ("chiffre 7", "digit 7")),
        ("CMD_102UP", "1256A", ("chiffre 8", "digit 8")),
        ("CMD_102PAGEUP", "246A", ("chiffre 9", "digit 9")),
        ("CMD_102LEFT", "1456A", ("chiffre 4", "digit 4")),
        ("CMD_102RIGHT", "1246A", ("chiffre 6", "digit 6")),
        ("CMD_102END", "16A", ("chiffre 1", "digit 1")),
        ("CMD_102DOWN", "126A", ("chiffre 2", "digit 2")),
        ("CMD_102PAGEDOWN", "146A", ("chiffre 3", "digit 3")),
        ("CMD_102INS", "3456A", ("chiffre 0", "digit 0")),
        ("CMD_102DEL", "256A", ("point", "decimal point")),
    ]),
    (("Pavé numérique", "Numeric keypad"), [
        ("CMD_NUM5", "159", ("Numpad5", "Numpad5")),
        ("CMD_DIVIDE", "349", ("/", "/")),
        ("CMD_MULTIPLY", "359", ("*", "*")),
        ("CMD_SUBSTRACT", "369", ("-", "-")),
        ("CMD_ADD", "2359", ("+", "+")),
        ("CMD_NUMRETURN", "12359", ("r : Entrée du pavé", "r: keypad Enter")),
    ]),
    (("Autres touches", "Other keys"), [
        ("CMD_IMPECR", "1234A", ("p : Impression écran", "p: Print Screen")),
        ("CMD_BREAK", "14A", ("Attn : nom hors liste, aucune touche", "Break: not a known name, no key")),
        ("CMD_WIN", "2456A", ("w : touche Windows", "w: Windows key")),
        ("CMD_APPS", "134A", ("m : menu contextuel", "m: context menu")),
        ("CMD_SHIFT_TOUCHE", "7A", ("Maj", "Shift")),
        ("CMD_CTRL_TOUCHE", "8A", ("Ctrl", "Ctrl")),
        ("CMD_ALT_TOUCHE", "78A", ("Alt", "Alt")),
    ]),
    (("Touches de fonction : touche 9 et les lettres a à l", "Function keys: key 9 and the letters a to l"), [
        ("CMD_F1", "19", None),
        ("CMD_F2", "129", None),
        ("CMD_F3", "149", None),
        ("CMD_F4", "1459", None),
        ("CMD_F5", "159", ("remplace CMD_NUM5", "replaces CMD_NUM5")),
        ("CMD_F6", "1249", None),
        ("CMD_F7", "12459", None),
        ("CMD_F8", "1259", None),
        ("CMD_F9", "249", None),
        ("CMD_F10", "2459", None),
        ("CMD_F11", "139", None),
        ("CMD_F12", "1239", None),
    ]),
    (("Commutateurs", "Switches"), [
        ("CMD_CAPSLOCK_ON", "469", ("verrouillage des majuscules", "Caps Lock")),
        ("CMD_CAPSLOCK_OFF", "46A", None),
        ("CMD_NUMLOCK_ON", "69", ("verrouillage numérique", "Num Lock")),
        ("CMD_NUMLOCK_OFF", "6A", None),
    ]),
]
FRENCH, ENGLISH = 0, 1
COMMAND_HEADERS = (
    [
        "; Table des commandes du clavier braille (français 2017)",
        "; Écrite par tools/tablegen/tablegen.py : ne pas modifier à la main",
        "; NOM=accord : points 1 à 8, touche 9 et touche A ; la dernière ligne d'un accord l'emporte",
    ],
    [
        "; Braille keyboard command table (the same chords in every language)",
        "; Written by tools/tablegen/tablegen.py: do not edit by hand",
        "; NAME=chord: dots 1 to 8, key 9 and key A; the last line of a chord wins",
    ],
)

# The one chord bound twice on purpose: keypad 5 gives way to F5.
SHARED_CHORDS = {"159"}


def chord_mask(chord):
    mask = 0
    for key in chord:
        if "1" <= key <= "8":
            mask |= 1 << (int(key) - 1)
        elif key == "9":
            mask |= 0x100
        elif key == "A":
            mask |= 0x200
        else:
            raise ValueError(chord)
    return mask


def command_table(language=FRENCH):
    lines = list(COMMAND_HEADERS[language])
    masks = {}
    for titles, bindings in COMMAND_GROUPS:
        lines.append("")
        lines.append("; " + titles[language])
        for binding in bindings:
            if len(binding) == 2:
                lines.append("; " + binding[language])
                continue
            name, chord, comments = binding
            mask = chord_mask(chord)
            if mask in masks and chord not in SHARED_CHORDS:
                fail("%s and %s share the chord %s" % (masks[mask], name, chord))
            masks[mask] = name
            line = "%s=%s" % (name, chord)
            if comments:
                line += "\t\t; " + comments[language]
            lines.append(line)
    return lines_bytes(lines, "latin-1")


# --- Language tables ---------------------------------------------------------
# Written beside the library for the host object to pick by locale. Each comes
# from one liblouis 8-dot computer braille table, read with its includes: the
# character definitions say which cell or cells each character gets and which
# character each cell types back, the first definition winning both ways, as
# liblouis itself does. Rules that are not character definitions (contractions,
# passes) have no place in computer braille tables and are not read.
LANGUAGE_DIR = os.path.join("Velotact", "BrailleTables")
LANGUAGE_TABLES = [
    # base name, liblouis table, language
    ("dotwave-us", "en-us-comp8.ctb", "US English"),
    ("dotwave-de", "de-de-comp8.ctb", "German"),
    ("dotwave-nl", "nl-comp8.utb", "Dutch"),
    ("dotwave-no", "no-no-comp8.ctb", "Norwegian"),
    ("dotwave-pl", "pl-pl-comp8.ctb", "Polish"),
    ("dotwave-sw", "sv-1996.ctb", "Swedish"),
    ("dotwave-ar", "ar-ar-comp8.utb", "Arabic"),
]
FRENCH_BASE = "French2017"

# The .dbr loader reads at most nine characters of dots and "." per line.
MAX_DOT_TEXT = 9
LOUIS_ESCAPES = {"s": 0x20, "t": 0x09, "n": 0x0A, "r": 0x0D, "f": 0x0C, "v": 0x0B,
                 "e": 0x1B, "\\": 0x5C}
LOUIS_HEX_ESCAPES = {"x": 4, "y": 5, "z": 8}


class Definition:
    """One character definition: the character, its cells (None when liblouis
    gives it dots beyond 8) and the directions it serves."""

    def __init__(self, code, cells, forward, backward, origin):
        self.code = code
        self.cells = cells
        self.forward = forward
        self.backward = backward
        self.origin = origin


def unescape_louis(text, origin):
    codes = []
    i = 0
    while i < len(text):
        if text[i] != "\\" or i + 1 == len(text):
            codes.append(ord(text[i]))
            i += 1
            continue
        kind = text[i + 1]
        if kind in LOUIS_HEX_ESCAPES:
            width = LOUIS_HEX_ESCAPES[kind]
            digits = text[i + 2:i + 2 + width]
            if not re.fullmatch("[0-9a-fA-F]{%d}" % width, digits):
                fail("%s: bad escape in %r" % (origin, text))
            codes.append(int(digits, 16))
            i += 2 + width
        elif kind in LOUIS_ESCAPES:
            codes.append(LOUIS_ESCAPES[kind])
            i += 2
        else:
            fail("%s: unknown escape in %r" % (origin, text))
    return codes


def louis_cells(dots, origin):
    """Cells of a liblouis dot operand such as 1278 or 45-1; None when a cell
    uses the virtual dots 9 to 16, which no 8-dot display has."""
    cells = []
    for part in dots.split("-"):
        if part == "0":
            cells.append(0)
        elif re.fullmatch("[1-8]+", part):
            cells.append(dots_to_cell(part))
        elif re.fullmatch("[0-9a-f]+", part):
            return None
        else:
            fail("%s: unexpected dots %r" % (origin, dots))
    return tuple(cells)


def read_definitions(tables_dir, name, definitions, files):
    """Appends the character definitions of a liblouis table and of the files
    it includes, in the order liblouis reads them; files collects the names read."""
    if name in files:
        return
    files.append(name)
    path = os.path.join(tables_dir, name)
    if not os.path.isfile(path):
        fail("missing %s (Debian package liblouis-data)" % path)
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            fields = line.split()
            if not fields or fields[0].startswith("#"):
                continue
            origin = "%s:%d" % (name, number)
            if fields[0] == "include":
                read_definitions(tables_dir, fields[1], definitions, files)
                continue
            forward = backward = True
            if fields[0] == "noback":
                backward = False
                fields = fields[1:]
            elif fields[0] == "nofor":
                forward = False
                fields = fields[1:]
            if not fields or fields[0] not in CHAR_OPCODES:
                continue
            if len(fields) < 3:
                fail("%s: incomplete definition" % origin)
            codes = unescape_louis(fields[1], origin)
            if len(codes) != 1:
                fail("%s: %r is not one character" % (origin, fields[1]))
            definitions.append(Definition(codes[0], louis_cells(fields[2], origin),
                                          forward, backward, origin))


def table_files(tables_dir, name):
    files = []
    read_definitions(tables_dir, name, [], files)
    return files


class LanguageTable:
    """What one liblouis table gives the three files of a language."""

    def __init__(self, tables_dir, louis_table):
        definitions = []
        read_definitions(tables_dir, louis_table, definitions, [])
        self.louis_table = louis_table
        # Character to cells and cell to character, as liblouis translates and
        # back-translates them.
        self.forward = {}
        self.backward = {}
        self.sequences = {}
        # Characters the files cannot carry, with the reason.
        self.unwritten = []
        self.untyped = []

        firsts = {}
        for d in definitions:
            if d.forward and d.code not in firsts:
                firsts[d.code] = d
        for code, d in sorted(firsts.items()):
            reason = self.unwritable(d)
            if reason:
                self.unwritten.append((code, reason))
            else:
                self.forward[code] = d.cells

        typed = [d for d in definitions if d.backward]
        claimed = set()
        for d in typed:
            if d.cells is None or len(d.cells) != 1 or d.cells[0] in claimed:
                continue
            claimed.add(d.cells[0])
            if d.code > 0xFFFF:
                self.untyped.append((d.code, "beyond 16 bits"))
            else:
                self.backward[d.cells[0]] = d.code
        # A sequence can be typed only when its first cell types nothing alone,
        # and every sequence starting with that cell has the same length.
        lengths = {}
        for d in typed:
            if d.cells is None or len(d.cells) < 2 or d.cells in self.sequences:
                continue
            first = d.cells[0]
            if d.code > 0xFFFF:
                self.untyped.append((d.code, "beyond 16 bits"))
            elif first in claimed:
                self.untyped.append((d.code, "its first cell types a character alone"))
            elif lengths.setdefault(first, len(d.cells)) != len(d.cells):
                self.untyped.append((d.code, "a sequence of another length starts alike"))
            else:
                self.sequences[d.cells] = d.code

    @staticmethod
    def unwritable(d):
        if d.code > 0xFFFF:
            return "beyond 16 bits"
        if d.cells is None:
            return "dots beyond 8"
        if len(d.cells) > 1 and 0 in d.cells:
            return "a blank cell among several"
        if len(dot_text(d.cells)) > MAX_DOT_TEXT:
            return "too many dots for one line"
        return None


def dot_text(cells, blank=""):
    return ".".join(cell_to_dots(cell) or blank for cell in cells)


def language_braille_table(language, table):
    lines = [
        "; %s 8-dot computer braille table, one line per character" % language,
        "; Written by tools/tablegen/tablegen.py from liblouis %s: do not edit" % table.louis_table,
        "; code=dots: decimal character code, raised dots 1 to 8, \".\" between the cells of one character",
        "; code= without dots: liblouis gives the blank cell, which a line cannot write",
    ]
    for code, cells in sorted(table.forward.items()):
        lines.append("%d=%s" % (code, dot_text(cells)))
    if table.unwritten:
        lines.append("; Not written: " + ", ".join(
            "U+%04X (%s)" % (code, reason) for code, reason in table.unwritten))
    return lines_bytes(lines, "ascii")


def language_input_table(language, table):
    lines = [
        "; %s 8-dot computer braille input table: the character each cell types" % language,
        "; Written by tools/tablegen/tablegen.py from liblouis %s: do not edit" % table.louis_table,
        "; \\code=dots: decimal character code, raised dots 1 to 8, \".\" between the cells of a sequence",
    ]
    for cell, code in sorted(table.backward.items()):
        lines.append("\\%d=%s" % (code, cell_to_dots(cell)))
    for cells, code in sorted(table.sequences.items()):
        lines.append("\\%d=%s" % (code, dot_text(cells, "0")))
    if table.untyped:
        lines.append("; Not written: " + ", ".join(
            "U+%04X (%s)" % (code, reason) for code, reason in table.untyped))
    return lines_bytes(lines, "ascii")


def cross_check_language(table):
    """Asks liblouis itself, when its Python binding is there, for every
    character and cell the files hold; the output never depends on it."""
    try:
        import louis
    except ImportError:
        return
    name = table.louis_table
    for code, cells in sorted(table.forward.items()):
        if code == 0:
            continue  # a C string cannot hold it
        braille = louis.translateString([name], chr(code), mode=louis.dotsIO | louis.ucBrl)
        got = tuple(ord(c) - 0x2800 for c in braille)
        # A rule that deletes a character leaves nothing, where the definition
        # says blank: the display shows the same.
        if got != cells and not (got == () and cells == (0,)):
            fail("%s: liblouis translates U+%04X as %r, the data says %s"
                 % (name, code, braille, dot_text(cells, "0")))

    def back(cells):
        return louis.backTranslateString([name], "".join(chr(0x8000 | c) for c in cells),
                                         mode=louis.dotsIO)

    starts = {cells[0] for cells in table.sequences}
    for cell in range(256):
        text = back((cell,))
        if cell in table.backward:
            # A rule turning a cell into several characters (a ligature) is
            # more than one typed character can say; the definition stands.
            ligature = len(text) > 1 and not (text.startswith("\\") and text.endswith("/"))
            if text != chr(table.backward[cell]) and not ligature:
                fail("%s: liblouis types %r for %s, the data says U+%04X"
                     % (name, text, cell_to_dots(cell), table.backward[cell]))
        elif not (text.startswith("\\") and text.endswith("/")) and cell not in starts:
            fail("%s: liblouis types %r for %s, the data says nothing"
                 % (name, text, cell_to_dots(cell)))
    for cells, code in sorted(table.sequences.items()):
        if back(cells) != chr(code):
            fail("%s: liblouis types %r for %s, the data says U+%04X"
                 % (name, back(cells), dot_text(cells, "0"), code))


def language_outputs(tables_dir, french_files):
    outputs = {}
    for base, louis_table, language in LANGUAGE_TABLES:
        table = LanguageTable(tables_dir, louis_table)
        cross_check_language(table)
        path = os.path.join(LANGUAGE_DIR, base)
        outputs[path + ".dbr"] = language_braille_table(language, table)
        outputs[path + ".kbr"] = language_input_table(language, table)
        outputs[path + ".fbr"] = command_table(ENGLISH)
    path = os.path.join(LANGUAGE_DIR, FRENCH_BASE)
    for extension in (".dbr", ".kbr", ".fbr"):
        outputs[path + extension] = french_files[extension]
    return outputs


def generate(root, tables_dir):
    cells = load_cells(tables_dir)
    check_rules(cells)
    cross_check_with_liblouis(cells)
    dbr = braille_table(cells)
    french = {".dbr": dbr, ".kbr": input_table(cells), ".fbr": command_table(FRENCH)}
    outputs = {
        os.path.join("GenericDriver", "Resources", "french2017.kbr"): french[".kbr"],
        os.path.join("GenericDriver", "Resources", "french2017.fbr"): french[".fbr"],
    }
    outputs.update(language_outputs(tables_dir, french))
    for relative, content in outputs.items():
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
    return sorted(outputs)


def input_digests(tables):
    """Every liblouis file read, by this script or by liblouis for the cross-checks."""
    names = set()
    for louis_table in [MAIN_TABLE] + [entry[1] for entry in LANGUAGE_TABLES]:
        names.update(table_files(tables, louis_table))
    lines = []
    for name in sorted(names):
        with open(os.path.join(tables, name), "rb") as f:
            lines.append("%s  %s" % (hashlib.sha256(f.read()).hexdigest(), name))
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tables", default=DEFAULT_TABLES, help="liblouis table directory")
    parser.add_argument("--root", default=SOURCE_ROOT, help="source root to write into or compare with")
    parser.add_argument("--check", action="store_true",
                        help="regenerate into a temporary directory and compare with --root")
    args = parser.parse_args()

    if not args.check:
        for relative in generate(args.root, args.tables):
            print("wrote", relative)
        with open(INPUTS_DIGEST, "w") as f:
            f.write(input_digests(args.tables))
        return 0

    with open(INPUTS_DIGEST) as f:
        recorded = f.read()
    if recorded != input_digests(args.tables):
        print("the installed liblouis data is not the one the tables were generated from:")
        print("run tools/tablegen/tablegen.py and review the difference")
        return CHECK_SKIPPED

    with tempfile.TemporaryDirectory() as scratch:
        different = []
        for relative in generate(scratch, args.tables):
            committed = os.path.join(args.root, relative)
            if not os.path.isfile(committed) or not filecmp.cmp(
                    committed, os.path.join(scratch, relative), shallow=False):
                different.append(relative)
        for relative in different:
            print("differs from a fresh generation:", relative)
        if different:
            return 1
    print("all generated files match")
    return 0


if __name__ == "__main__":
    sys.exit(main())
