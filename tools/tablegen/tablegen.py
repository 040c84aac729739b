#!/usr/bin/python3
"""Writes the built-in French tables from liblouis's fr-bfu-comp8.utb.

    tablegen.py            regenerate the files in the source tree
    tablegen.py --check    regenerate into a temporary directory and compare

Output, relative to the source root:
    GenericDriver/Resources/french2017.dbr   braille table (character to cell)
    GenericDriver/Resources/french2017.kbr   input table (cell to character)
    GenericDriver/Resources/french2017.fbr   command table (chord to command)
    Velotact/Resources/french2017.dbr        same bytes as the driver-side .dbr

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
COMMAND_GROUPS = [
    ("Touches d'édition", [
        ("CMD_BACKSPACE", "9", "Retour arrière : touche 9 seule"),
        ("CMD_SPACE", "A", "Espace : touche A seule"),
        ("CMD_ENTER", "9A", "Entrée : touches 9 et A"),
        ("CMD_TAB", "2345A", "t"),
        ("CMD_SHIFT_TAB", "23457A", "T"),
        ("CMD_ESC", "15A", "e : Échap"),
        ("CMD_INS", "35A", None),
        ("CMD_DEL", "234A", "s : Suppr"),
    ]),
    ("Touches de déplacement", [
        "Touche 9 et les chiffres du pavé numérique",
        ("CMD_HOME", "124569", "Numpad7"),
        ("CMD_UP", "12569", "Numpad8"),
        ("CMD_PAGEUP", "2469", "Numpad9"),
        ("CMD_LEFT", "14569", "Numpad4"),
        ("CMD_RIGHT", "12469", "Numpad6"),
        ("CMD_END", "169", "Numpad1"),
        ("CMD_DOWN", "1269", "Numpad2"),
        ("CMD_PAGEDOWN", "1469", "Numpad3"),
        "Bloc de déplacement séparé : touche A et les mêmes chiffres",
        ("CMD_102HOME", "12456A", "chiffre 7"),
        ("CMD_102UP", "1256A", "chiffre 8"),
        ("CMD_102PAGEUP", "246A", "chiffre 9"),
        ("CMD_102LEFT", "1456A", "chiffre 4"),
        ("CMD_102RIGHT", "1246A", "chiffre 6"),
        ("CMD_102END", "16A", "chiffre 1"),
        ("CMD_102DOWN", "126A", "chiffre 2"),
        ("CMD_102PAGEDOWN", "146A", "chiffre 3"),
        ("CMD_102INS", "3456A", "chiffre 0"),
        ("CMD_102DEL", "256A", "point"),
    ]),
    ("Pavé numérique", [
        ("CMD_NUM5", "159", "Numpad5"),
        ("CMD_DIVIDE", "349", "/"),
        ("CMD_MULTIPLY", "359", "*"),
        ("CMD_SUBSTRACT", "369", "-"),
        ("CMD_ADD", "2359", "+"),
        ("CMD_NUMRETURN", "12359", "r : Entrée du pavé"),
    ]),
    ("Autres touches", [
        ("CMD_IMPECR", "1234A", "p : Impression écran"),
        ("CMD_BREAK", "14A", "Attn : nom hors liste, aucune touche"),
        ("CMD_WIN", "2456A", "w : touche Windows"),
        ("CMD_APPS", "134A", "m : menu contextuel"),
        ("CMD_SHIFT_TOUCHE", "7A", "Maj"),
        ("CMD_CTRL_TOUCHE", "8A", "Ctrl"),
        ("CMD_ALT_TOUCHE", "78A", "Alt"),
    ]),
    ("Touches de fonction : touche 9 et les lettres a à l", [
        ("CMD_F1", "19", None),
        ("CMD_F2", "129", None),
        ("CMD_F3", "149", None),
        ("CMD_F4", "1459", None),
        ("CMD_F5", "159", "remplace CMD_NUM5"),
        ("CMD_F6", "1249", None),
        ("CMD_F7", "12459", None),
        ("CMD_F8", "1259", None),
        ("CMD_F9", "249", None),
        ("CMD_F10", "2459", None),
        ("CMD_F11", "139", None),
        ("CMD_F12", "1239", None),
    ]),
    ("Commutateurs", [
        ("CMD_CAPSLOCK_ON", "469", "verrouillage des majuscules"),
        ("CMD_CAPSLOCK_OFF", "46A", None),
        ("CMD_NUMLOCK_ON", "69", "verrouillage numérique"),
        ("CMD_NUMLOCK_OFF", "6A", None),
    ]),
]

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


def command_table():
    lines = [
        "; Table des commandes du clavier braille (français 2017)",
        "; Écrite par tools/tablegen/tablegen.py : ne pas modifier à la main",
        "; NOM=accord : points 1 à 8, touche 9 et touche A ; la dernière ligne d'un accord l'emporte",
    ]
    masks = {}
    for title, bindings in COMMAND_GROUPS:
        lines.append("")
        lines.append("; " + title)
        for binding in bindings:
            if isinstance(binding, str):
                lines.append("; " + binding)
                continue
            name, chord, comment = binding
            mask = chord_mask(chord)
            if mask in masks and chord not in SHARED_CHORDS:
                fail("%s and %s share the chord %s" % (masks[mask], name, chord))
            masks[mask] = name
            line = "%s=%s" % (name, chord)
            if comment:
                line += "\t\t; " + comment
            lines.append(line)
    return lines_bytes(lines, "latin-1")


def generate(root, tables_dir):
    cells = load_cells(tables_dir)
    check_rules(cells)
    cross_check_with_liblouis(cells)
    dbr = braille_table(cells)
    outputs = {
        os.path.join("GenericDriver", "Resources", "french2017.dbr"): dbr,
        os.path.join("GenericDriver", "Resources", "french2017.kbr"): input_table(cells),
        os.path.join("GenericDriver", "Resources", "french2017.fbr"): command_table(),
        os.path.join("Velotact", "Resources", "french2017.dbr"): dbr,
    }
    for relative, content in outputs.items():
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
    return sorted(outputs)


def input_digests(tables):
    lines = []
    for name in (MAIN_TABLE, LETTER_INCLUDE):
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
