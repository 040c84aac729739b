// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Velotact/braillesimulatordialog.h"
#include "platform/fontregistry.h"

#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTextCodec>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontInfo>
#include <QtGui/QIcon>
#include <QtGui/QPainterPath>
#include <QtGui/QRawFont>
#include <QtTest/QtTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QVBoxLayout>

namespace {

// Relative path, resolved against the working directory, so the test must run from a directory
// that holds Velotact/; initTestCase prints the absolute path it tried when the file is missing.
const QString FontPath = QStringLiteral("Velotact/dorazovuzu.ttf");

// Maps each cell byte to the Unicode braille pattern U+2800 + byte, where bit n-1 raises dot n;
// {0x01, 0xC3} gives U+2801 U+28C3.
QString cellsText(std::initializer_list<int> cells)
{
    QString s;
    for (int c : cells)
        s.append(QChar(ushort(0x2800 + c)));
    return s;
}

// Renders a key SVG from the resources at the given size and mode; "Red" with "xx" loads
// InteractiveRedKey-xx.svg. Converting to ARGB32, as buttonImage does, makes QImage equality a
// pixel-by-pixel comparison.
QImage keyImage(const QString &colour, const QString &variant, const QSize &size,
                QIcon::Mode mode = QIcon::Normal)
{
    const QIcon icon(QStringLiteral(":/Velotact/Resources/Interactive%1Key-%2.svg").arg(colour, variant));
    return icon.pixmap(size, mode).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Renders whatever icon the button holds now, at its own icon size, in the same format as keyImage
// so the two can be compared with QCOMPARE.
QImage buttonImage(QAbstractButton *button, QIcon::Mode mode = QIcon::Normal)
{
    return button->icon().pixmap(button->iconSize(), mode).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

// QtTest runs the private slots in declaration order and calls each *_data slot to supply the rows
// of the slot after it; fontRegistrationIsCounted depends on that order.
class tst_BrailleSimulatorDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void fontResolvesToDorazovuzu();
    void fontDrawsEveryCell();
    void fontFileMatchesGenerator();
    void fontRegistrationIsCounted();

    void layout_data();
    void layout();

    void blinkPhases_data();
    void blinkPhases();
    void blinkTimerLifecycle();

    void substitution_data();
    void substitution();

    void keysSitAboveTheirCells_data();
    void keysSitAboveTheirCells();
    void keyImages_data();
    void keyImages();
    void keyHighlightReturnsToGreen_data();
    void keyHighlightReturnsToGreen();
    void keyHighlightEdges();

    void positionRestored();

private:
    // Returns the dialog's own list by reference, so tests index the live buttons.
    static QList<QAbstractButton *> &keys(BrailleSimulatorDialog &d) { return d.keyButtons; }
    static QLineEdit *braille(BrailleSimulatorDialog &d) { return d.lineEditBraille; }
    static QLineEdit *text(BrailleSimulatorDialog &d) { return d.lineEditText; }

    // Receives every user-scope settings file during the run, so positionRestored never reads or
    // writes real settings.
    QTemporaryDir m_settingsDir;
};

// The settings paths and application names are set before any QSettings or dialog exists, so every
// later settings object lands in m_settingsDir. The font is registered once here and kept for the
// whole run.
void tst_BrailleSimulatorDialog::initTestCase()
{
    QVERIFY(m_settingsDir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
    QCoreApplication::setOrganizationName(QStringLiteral("VelotactTests"));
    QCoreApplication::setApplicationName(QStringLiteral("simulator"));

    QVERIFY2(QFile::exists(FontPath), qPrintable(QDir::current().absoluteFilePath(FontPath)));
    QVERIFY(BrailleDriver::addPrivateFont(FontPath));
}

// Point size 16 and weight 50 (QFont::Normal in Qt 5) are checked on the font the line edit asked
// for, not the resolved one.
void tst_BrailleSimulatorDialog::fontResolvesToDorazovuzu()
{
    BrailleSimulatorDialog dialog(40);
    // Qt silently falls back to any font with braille glyphs; only the
    // resolved family tells that ours is used.
    QCOMPARE(QFontInfo(braille(dialog)->font()).family(), QStringLiteral("dorazovuzu"));
    QCOMPARE(QFontInfo(text(dialog)->font()).family(), QStringLiteral("dorazovuzu"));
    QCOMPARE(braille(dialog)->font().pointSize(), 16);
    QCOMPARE(braille(dialog)->font().weight(), 50);
}

void tst_BrailleSimulatorDialog::fontDrawsEveryCell()
{
    // Loading the file directly at 200 px bypasses family matching and makes the outlines large
    // enough for the 1 px tolerances below.
    const QRawFont font(FontPath, 200);
    QVERIFY(font.isValid());
    QCOMPARE(font.familyName(), QStringLiteral("dorazovuzu"));
    QVERIFY(font.supportsCharacter(QLatin1Char(' ')));

    // Glyph index 0 is the font's missing glyph, so a cell without its own glyph yields an empty
    // path.
    auto pathOf = [&font](int cell) {
        const QVector<quint32> glyphs = font.glyphIndexesForString(cellsText({cell}));
        return glyphs.size() == 1 && glyphs.first() != 0 ? font.pathForGlyph(glyphs.first()) : QPainterPath();
    };

    // With every dot raised, each dot is one solid disc: find the eight centres.
    const QList<QPolygonF> discs = pathOf(0xFF).toSubpathPolygons();
    // Exactly eight subpaths means each raised dot is drawn as one closed contour.
    QCOMPARE(discs.size(), 8);
    QList<QPointF> centres;
    for (const QPolygonF &disc : discs)
        centres.append(disc.boundingRect().center());
    // Orders centres by column, then by rising y, which is top to bottom in path coordinates.
    std::sort(centres.begin(), centres.end(), [](const QPointF &a, const QPointF &b) {
        return qFuzzyCompare(a.x(), b.x()) ? a.y() < b.y() : a.x() < b.x();
    });
    // Sorted by column then top to bottom: dots 1, 2, 3, 7 then 4, 5, 6, 8.
    const int dotAt[8] = {1, 2, 3, 7, 4, 5, 6, 8};
    // Indexed by dot number 1 to 8; element 0 stays unused.
    QPointF dot[9];
    for (int i = 0; i < 8; ++i)
        dot[dotAt[i]] = centres.at(i);
    // The vertical step between dots 1 and 2 is used as the pitch for every other spacing. The
    // loop then requires both dots of each row to be level, the columns to be one pitch apart and
    // each row one pitch below the last, all within 1 px: a square grid.
    const qreal pitch = dot[2].y() - dot[1].y();
    QVERIFY(pitch > 10);
    for (int row = 0; row < 4; ++row) {
        const int left = dotAt[row];
        const int right = dotAt[row + 4];
        QVERIFY(qAbs(dot[left].y() - dot[right].y()) < 1);
        QVERIFY(qAbs(dot[right].x() - dot[left].x() - pitch) < 1);
        if (row > 0)
            QVERIFY(qAbs(dot[left].y() - dot[dotAt[row - 1]].y() - pitch) < 1);
    }

    // A raised dot covers its centre and the area around it; a flat one
    // leaves it empty.
    for (int cell = 0; cell < 256; ++cell) {
        const QPainterPath path = pathOf(cell);
        // Cell 0 raises nothing, so an empty path would pass every probe below; this check makes a
        // missing glyph fail instead.
        QVERIFY2(!path.isEmpty(), qPrintable(QString::number(cell, 16)));
        for (int n = 1; n <= 8; ++n) {
            // For cell 0x41 this is true for dots 1 and 7 only.
            const bool raised = cell & (1 << (n - 1));
            // Probes the centre, a point pitch/5 to the right and one pitch/5 above. With a pitch
            // of 30 the offsets are 6 px, so a raised disc needs a radius above 6 px.
            for (const QPointF &offset : {QPointF(0, 0), QPointF(pitch / 5, 0), QPointF(0, -pitch / 5)}) {
                if (path.contains(dot[n] + offset) != raised)
                    QFAIL(qPrintable(QStringLiteral("cell %1, dot %2").arg(cell, 2, 16, QLatin1Char('0')).arg(n)));
            }
        }
    }
}

void tst_BrailleSimulatorDialog::fontFileMatchesGenerator()
{
    // The committed font is read from the source tree, not from FontPath in the working directory.
    const QString sourceDir = qEnvironmentVariable("VELOTACT_TEST_SOURCE_DIR");
    QVERIFY(!sourceDir.isEmpty());
    const QString python = QStringLiteral("/usr/bin/python3");
    // Skips rather than fails when python3 or its fontTools module is absent. Only the source
    // directory variable is required.
    if (!QFile::exists(python))
        QSKIP("/usr/bin/python3 is missing");
    QProcess probe;
    probe.start(python, {QStringLiteral("-c"), QStringLiteral("import fontTools")});
    // waitForFinished also returns false when the process cannot start, which fails the test
    // instead of hanging it.
    QVERIFY(probe.waitForFinished(60000));
    if (probe.exitCode() != 0)
        QSKIP("python3-fonttools is missing");

    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString generated = out.filePath(QStringLiteral("dorazovuzu.ttf"));
    QProcess gen;
    gen.start(python, {sourceDir + QStringLiteral("/tools/fontgen/make_dorazovuzu.py"), generated});
    QVERIFY(gen.waitForFinished(120000));
    // The generator's stderr becomes the failure message.
    QVERIFY2(gen.exitCode() == 0, gen.readAllStandardError().constData());

    QFile fresh(generated);
    QFile committed(sourceDir + QStringLiteral("/Velotact/dorazovuzu.ttf"));
    QVERIFY(fresh.open(QIODevice::ReadOnly));
    QVERIFY(committed.open(QIODevice::ReadOnly));
    // Byte-for-byte equality, so any change to the generator needs the committed font regenerated.
    QVERIFY2(fresh.readAll() == committed.readAll(),
             "Velotact/dorazovuzu.ttf is not what tools/fontgen/make_dorazovuzu.py writes");
}

void tst_BrailleSimulatorDialog::fontRegistrationIsCounted()
{
    const QString family = QStringLiteral("dorazovuzu");
    // An unknown file can be neither added nor removed.
    QVERIFY(!BrailleDriver::addPrivateFont(QStringLiteral("Velotact/no-such-font.ttf")));
    QVERIFY(!BrailleDriver::removePrivateFont(QStringLiteral("Velotact/no-such-font.ttf")));

    // initTestCase holds one registration; a second one must not be undone
    // by the first removal.
    QVERIFY(BrailleDriver::addPrivateFont(FontPath));
    QVERIFY(BrailleDriver::removePrivateFont(FontPath));
    QVERIFY(QFontDatabase().families().contains(family));
    QVERIFY(BrailleDriver::removePrivateFont(FontPath));
    QVERIFY(!QFontDatabase().families().contains(family));
    QVERIFY(!BrailleDriver::removePrivateFont(FontPath));

    // Restores the registration from initTestCase, because later slots build dialogs that need the
    // family.
    QVERIFY(BrailleDriver::addPrivateFont(FontPath));
    QVERIFY(QFontDatabase().families().contains(family));
}

// lineCells is passed to the dialog and layoutCells is how many cells it lays out: 0 becomes 80
// and anything above 80 is capped at 80.
void tst_BrailleSimulatorDialog::layout_data()
{
    QTest::addColumn<int>("lineCells");
    QTest::addColumn<int>("layoutCells");

    QTest::newRow("40 cells") << 40 << 40;
    QTest::newRow("20 cells") << 20 << 20;
    QTest::newRow("80 cells") << 80 << 80;
    QTest::newRow("length unknown") << 0 << 80;
    QTest::newRow("81 cells") << 81 << 80;
    QTest::newRow("100 cells") << 100 << 80;
}

void tst_BrailleSimulatorDialog::layout()
{
    QFETCH(int, lineCells);
    QFETCH(int, layoutCells);

    // ignoreMessage both hides the line and requires it, so this four-argument constructor must
    // log a debug message starting with "Operating system: ".
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Operating system: .+")));
    // Every row fits in a uchar (0 to 100).
    BrailleSimulatorDialog dialog(uchar(lineCells), nullptr,
                                  Qt::WindowStaysOnTopHint | Qt::WindowMinimizeButtonHint, true);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Tactora"));
    QVERIFY(!dialog.isEnabled());
    QCOMPARE(dialog.focusPolicy(), Qt::NoFocus);
    QVERIFY(dialog.findChild<QVBoxLayout *>(QStringLiteral("verticalLayout")));
    QVERIFY(dialog.findChild<QVBoxLayout *>(QStringLiteral("verticalLayoutDisplay")));
    QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("lineEditBraille")), braille(dialog));
    QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("lineEditText")), text(dialog));
    QCOMPARE(text(dialog)->locale().name(), QStringLiteral("fr_FR"));
    // The requested count is kept as given even when the layout is capped: 100 stays 100 while 80
    // keys are built.
    QCOMPARE(dialog.lineCells, uint(lineCells));

    // Two blank cells give the cell width. Each pair of cells takes that width plus a fifth, and
    // the height is five cell heights. With 40x20 px for two cells and 40 cells: (40 + 8) * 20 =
    // 960 by 100. Equal minimum and maximum mean a fixed size.
    const QRect two = QFontMetrics(braille(dialog)->font()).boundingRect(cellsText({0, 0}));
    const QSize expected((two.width() + two.width() / 5) * (layoutCells / 2), two.height() * 5);
    QCOMPARE(dialog.minimumSize(), expected);
    QCOMPARE(dialog.maximumSize(), expected);
    QCOMPARE(keys(dialog).size(), layoutCells);
}

void tst_BrailleSimulatorDialog::blinkPhases_data()
{
    // raised holds the dots always shown; blinked is OR-ed in cell by cell during the on phase.
    // Row one: 0x03 | 0xC0 = 0xC3 when on, 0x03 when off. Blink bytes past the end of raised are
    // ignored, and cells without a blink byte are unchanged.
    QTest::addColumn<QByteArray>("raised");
    QTest::addColumn<QByteArray>("blinked");
    QTest::addColumn<QString>("on");
    QTest::addColumn<QString>("off");

    QTest::newRow("cursor on a letter")
        << QByteArray("\x01\x03\x09", 3) << QByteArray("\x00\xC0\x00", 3)
        << cellsText({0x01, 0xC3, 0x09}) << cellsText({0x01, 0x03, 0x09});
    QTest::newRow("blinking dots already raised")
        << QByteArray("\xFF", 1) << QByteArray("\x81", 1)
        << cellsText({0xFF}) << cellsText({0xFF});
    QTest::newRow("blinking shorter than raised")
        << QByteArray("\x00\x00\x00", 3) << QByteArray("\xC0", 1)
        << cellsText({0xC0, 0x00, 0x00}) << cellsText({0x00, 0x00, 0x00});
    QTest::newRow("blinking longer than raised")
        << QByteArray("\x07", 1) << QByteArray("\x00\xFF", 2)
        << cellsText({0x07}) << cellsText({0x07});
    QTest::newRow("nothing blinks")
        << QByteArray("\x2A\x15", 2) << QByteArray()
        << cellsText({0x2A, 0x15}) << cellsText({0x2A, 0x15});
}

// setDots starts in the on phase, and each slot_update call flips the phase and redraws, so two
// calls return to on.
void tst_BrailleSimulatorDialog::blinkPhases()
{
    QFETCH(QByteArray, raised);
    QFETCH(QByteArray, blinked);
    QFETCH(QString, on);
    QFETCH(QString, off);

    BrailleSimulatorDialog dialog(40);
    dialog.setDots(raised, blinked);
    QCOMPARE(braille(dialog)->text(), on);
    QVERIFY(dialog.blinkPhaseOn);
    dialog.slot_update();
    QCOMPARE(braille(dialog)->text(), off);
    QVERIFY(!dialog.blinkPhaseOn);
    dialog.slot_update();
    QCOMPARE(braille(dialog)->text(), on);
    QVERIFY(dialog.blinkPhaseOn);
}

void tst_BrailleSimulatorDialog::blinkTimerLifecycle()
{
    BrailleSimulatorDialog dialog(40);
    const QByteArray raised("\x01\x02", 2);
    const QByteArray cursor("\x00\xC0", 2);
    const QString on = cellsText({0x01, 0xC2});
    const QString off = cellsText({0x01, 0x02});

    // With no blink data, no timer is created.
    dialog.setDots(raised, QByteArray());
    QVERIFY(!dialog.blinkTimer);

    dialog.setDots(raised, cursor);
    // QPointer tells whether the timer object was destroyed, not just dropped by the dialog.
    QPointer<QTimer> first = dialog.blinkTimer;
    QVERIFY(first);
    QVERIFY(first->isActive());
    QCOMPARE(first->interval(), 1000);

    // A new line restarts the same timer from the blink-on phase.
    dialog.slot_update();
    dialog.setDots(raised, cursor);
    QCOMPARE(dialog.blinkTimer, first.data());
    QVERIFY(first->isActive());
    QCOMPARE(braille(dialog)->text(), on);

    dialog.setDots(raised, QByteArray());
    QVERIFY(!dialog.blinkTimer);
    // A null QPointer shows the timer was deleted when blinking stopped.
    QVERIFY(first.isNull());

    dialog.setDots(raised, cursor);
    QPointer<QTimer> second = dialog.blinkTimer;
    QVERIFY(second);
    QVERIFY(second->isActive());

    // The timer really drives the phases.
    QTRY_COMPARE_WITH_TIMEOUT(braille(dialog)->text(), off, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(braille(dialog)->text(), on, 10000);
}

void tst_BrailleSimulatorDialog::substitution_data()
{
    // Tabs become underscores. The C1 range U+0080 to U+009F is remapped: U+0080 to the euro sign,
    // five code points to a blank, four to chosen characters, and the rest as Windows-1252 decodes
    // them. Everything else passes through.
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("shown");

    QTest::newRow("tab between letters") << QStringLiteral("a\tb") << QStringLiteral("a_b");
    QTest::newRow("tabs only") << QStringLiteral("\t\t") << QStringLiteral("__");
    QTest::newRow("U+0080 is the euro sign") << QString(QChar(0x80)) << QString(QChar(0x20AC));
    for (ushort c : {0x81, 0x8D, 0x8F, 0x90, 0x9D})
        QTest::addRow("U+%04X is a blank", c) << QString(QChar(c)) << QStringLiteral(" ");
    QTest::newRow("U+0083") << QString(QChar(0x83)) << QString(QChar(0x2A0D));
    QTest::newRow("U+0088") << QString(QChar(0x88)) << QStringLiteral("^");
    QTest::newRow("U+0095") << QString(QChar(0x95)) << QString(QChar(0x25AA));
    QTest::newRow("U+0098") << QString(QChar(0x98)) << QString(QChar(0x0303));

    // Every other C1 character reads as Windows-1252 does.
    QTextCodec *cp1252 = QTextCodec::codecForName("Windows-1252");
    QVERIFY(cp1252);
    // All remaining C1 code points go into one row: 32 values minus the nine with their own rows
    // gives 23 characters. 0x80 is not skipped and decodes to the euro sign, which matches its own
    // row.
    QString input;
    QString shown;
    for (int b = 0x80; b <= 0x9F; ++b) {
        if (b == 0x81 || b == 0x83 || b == 0x88 || b == 0x8D || b == 0x8F || b == 0x90
            || b == 0x95 || b == 0x98 || b == 0x9D)
            continue;
        const char byte = char(b);
        input.append(QChar(ushort(b)));
        shown.append(cp1252->toUnicode(&byte, 1));
    }
    QTest::newRow("remaining C1 as Windows-1252") << input << shown;

    // DEL, no-break space, newline and carriage return lie outside the remapped set and must
    // survive.
    QTest::newRow("everything else unchanged")
        << QStringLiteral("Ça coûte 5 € ; ⠁⠃\u007F\u00A0\n\r")
        << QStringLiteral("Ça coûte 5 € ; ⠁⠃\u007F\u00A0\n\r");
    // Several replacements in one string show they apply character by character, in place.
    QTest::newRow("mixed") << QStringLiteral("x\u0080\ty\u0095") << QStringLiteral("x€_y▪");
}

void tst_BrailleSimulatorDialog::substitution()
{
    QFETCH(QString, input);
    QFETCH(QString, shown);

    BrailleSimulatorDialog dialog(40);
    dialog.setText(input);
    QCOMPARE(text(dialog)->text(), shown);
}

void tst_BrailleSimulatorDialog::keysSitAboveTheirCells_data()
{
    QTest::addColumn<int>("cells");

    QTest::newRow("12 cells") << 12;
    QTest::newRow("40 cells") << 40;
    QTest::newRow("80 cells") << 80;
}

void tst_BrailleSimulatorDialog::keysSitAboveTheirCells()
{
    QFETCH(int, cells);

    BrailleSimulatorDialog dialog(static_cast<uchar>(cells));
    // Every cell is filled, so each cursor position steps exactly one cell.
    dialog.setDots(QByteArray(cells, '\xFF'), QByteArray());
    dialog.show();
    // Waits for exposure so the layout geometry is final before positions are read.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QLineEdit *line = braille(dialog);
    // Returns the cursor's x in dialog coordinates. Position k sits at the left edge of cell k, so
    // the midpoint of k and k+1 is the centre of cell k.
    auto cursorX = [&](int position) {
        line->setCursorPosition(position);
        // The line edit reports a rectangle centred on its cursor.
        const QRectF r = line->inputMethodQuery(Qt::ImCursorRectangle).toRectF();
        return line->mapTo(&dialog, QPoint(0, 0)).x() + r.center().x();
    };
    // The position after the last cell must lie left of the line edit's right edge; otherwise the
    // line would scroll and cursor positions would not match the drawn cells.
    const qreal lastEdge = cursorX(cells);
    QVERIFY2(lastEdge < line->mapTo(&dialog, QPoint(line->width(), 0)).x(), "the line does not show every cell");
    for (int key = 0; key < cells; ++key) {
        const qreal cellCentre = (cursorX(key) + cursorX(key + 1)) / 2.0;
        QAbstractButton *button = keys(dialog).at(key);
        // The centre of a key is its left edge in dialog coordinates plus half its width; it must
        // lie within 2 px of its cell's centre.
        const qreal keyCentre = button->mapTo(&dialog, QPoint(0, 0)).x() + button->width() / 2.0;
        if (qAbs(keyCentre - cellCentre) > 2.0)
            QFAIL(qPrintable(QStringLiteral("key %1 centred at %2, its cell at %3").arg(key).arg(keyCentre).arg(cellCentre)));
    }
}

void tst_BrailleSimulatorDialog::keyImages_data()
{
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QColor>("fill");

    // Each colour is checked in both variants, with the fill colour the SVG is expected to paint.
    for (const QString &variant : {QStringLiteral("1x"), QStringLiteral("xx")}) {
        QTest::addRow("green %s", qPrintable(variant)) << QStringLiteral("Green") << variant << QColor(0x88, 0xC5, 0x40);
        QTest::addRow("red %s", qPrintable(variant)) << QStringLiteral("Red") << variant << QColor(0xEF, 0x41, 0x36);
        QTest::addRow("blue %s", qPrintable(variant)) << QStringLiteral("Blue") << variant << QColor(0x1C, 0x75, 0xBC);
    }
}

void tst_BrailleSimulatorDialog::keyImages()
{
    QFETCH(QString, colour);
    QFETCH(QString, variant);
    QFETCH(QColor, fill);

    const QString path = QStringLiteral(":/Velotact/Resources/Interactive%1Key-%2.svg").arg(colour, variant);
    // Loading the SVG as a QImage needs the SVG image plugin; the image's own size must be 35x35.
    QImage image(path);
    QVERIFY2(!image.isNull(), "the SVG image plugin (libqt5svg5) is needed");
    QCOMPARE(image.size(), QSize(35, 35));
    image = image.convertToFormat(QImage::Format_ARGB32);

    // Samples the fill above the centre, the black centre, and two points expected to be
    // transparent: the left edge and the corner.
    QCOMPARE(image.pixelColor(17, 6), fill);
    QCOMPARE(image.pixelColor(17, 17), QColor(Qt::black));
    QCOMPARE(qAlpha(image.pixel(1, 17)), 0);
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    // The large dot reaches 4 px from the centre, the small one does not.
    const QColor offCentre = image.pixelColor(17, 13);
    // Black at 4 px above the centre is expected exactly for the "1x" variant.
    QCOMPARE(offCentre == QColor(Qt::black), variant == QLatin1String("1x"));
}

void tst_BrailleSimulatorDialog::keyHighlightReturnsToGreen_data()
{
    // Routing keys light red and function keys blue. These rows expect keys 9, 19 and 39 to use
    // the "1x" image and keys 0, 21 and 38 the "xx" one.
    QTest::addColumn<bool>("routing");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("variant");

    QTest::newRow("routing key 0") << true << 0 << QStringLiteral("xx");
    QTest::newRow("routing key 9") << true << 9 << QStringLiteral("1x");
    QTest::newRow("routing key 38") << true << 38 << QStringLiteral("xx");
    QTest::newRow("function key 19") << false << 19 << QStringLiteral("1x");
    QTest::newRow("function key 39") << false << 39 << QStringLiteral("1x");
    QTest::newRow("function key 21") << false << 21 << QStringLiteral("xx");
}

void tst_BrailleSimulatorDialog::keyHighlightReturnsToGreen()
{
    QFETCH(bool, routing);
    QFETCH(int, key);
    QFETCH(QString, variant);

    BrailleSimulatorDialog dialog(40);
    QAbstractButton *button = keys(dialog).at(key);
    const QSize size = button->iconSize();
    const QImage green = keyImage(QStringLiteral("Green"), variant, size);
    const QString colour = routing ? QStringLiteral("Red") : QStringLiteral("Blue");
    const QImage lit = keyImage(colour, variant, size);
    // The two images must differ, or the lit checks below could pass without any change.
    QVERIFY(green != lit);
    QCOMPARE(buttonImage(button), green);

    if (routing)
        dialog.showRoutingKey(key);
    else
        dialog.showFunctionKey(key);
    // Checked in Normal mode and, next, in Disabled mode, because a disabled dialog may render its
    // icons in that mode.
    QCOMPARE(buttonImage(button), lit);
    // The dialog is disabled; its keys must still show their colour.
    QCOMPARE(buttonImage(button, QIcon::Disabled), lit);

    const QImage neighbour = keyImage(QStringLiteral("Green"), QStringLiteral("xx"), size);
    // The key to the left, or key 1 for key 0, must stay plain green. Every neighbour in these
    // rows uses the "xx" image.
    QCOMPARE(buttonImage(keys(dialog).at(key == 0 ? 1 : key - 1)), neighbour);

    // Waits up to 10 s for the highlight to time out on its own.
    QTRY_COMPARE_WITH_TIMEOUT(buttonImage(button), green, 10000);
}

// Only one key is red and one blue at a time, tracked in redKey and blueKey. Indexes outside 0 to
// 39 change neither, and once the highlights time out both go back to -1.
void tst_BrailleSimulatorDialog::keyHighlightEdges()
{
    BrailleSimulatorDialog dialog(40);
    QList<QAbstractButton *> &buttons = keys(dialog);
    const QSize size = buttons.first()->iconSize();
    const QImage green = keyImage(QStringLiteral("Green"), QStringLiteral("xx"), size);
    const QImage red = keyImage(QStringLiteral("Red"), QStringLiteral("xx"), size);
    const QImage blue = keyImage(QStringLiteral("Blue"), QStringLiteral("xx"), size);

    // A second routing key takes the red over from the first at once.
    dialog.showRoutingKey(3);
    // Key 3 must turn green at once, without waiting for its timeout.
    dialog.showRoutingKey(5);
    QCOMPARE(buttonImage(buttons.at(3)), green);
    QCOMPARE(buttonImage(buttons.at(5)), red);

    // Red and blue are independent.
    dialog.showFunctionKey(7);
    QCOMPARE(buttonImage(buttons.at(5)), red);
    QCOMPARE(buttonImage(buttons.at(7)), blue);

    // 40 is the first index past the last key of a 40-cell dialog.
    for (int key : {-1, 40, 255, 1000}) {
        dialog.showRoutingKey(key);
        dialog.showFunctionKey(key);
    }
    QCOMPARE(dialog.redKey, 5);
    QCOMPARE(dialog.blueKey, 7);

    QTRY_COMPARE_WITH_TIMEOUT(buttonImage(buttons.at(5)), green, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(buttonImage(buttons.at(7)), green, 10000);
    QCOMPARE(dialog.redKey, -1);
    QCOMPARE(dialog.blueKey, -1);

}

void tst_BrailleSimulatorDialog::positionRestored()
{
    {
        QSettings settings(QCoreApplication::organizationName(), QCoreApplication::applicationName());
        // Clears a position that another run may have left, so the first dialog starts without a
        // saved position.
        settings.remove(QStringLiteral("VirtualBrailleDevice/pos"));
    }
    const QPoint where(143, 217);
    {
        // By the end of this block the dialog has been closed and destroyed, and its position must
        // be stored.
        BrailleSimulatorDialog first(40);
        first.move(where);
        first.show();
        QVERIFY(QTest::qWaitForWindowExposed(&first));
        QCOMPARE(first.pos(), where);
        first.close();
    }
    {
        // A new QSettings object reads the stored value afresh.
        QSettings settings(QCoreApplication::organizationName(), QCoreApplication::applicationName());
        QCOMPARE(settings.value(QStringLiteral("VirtualBrailleDevice/pos")).toPoint(), where);
        // Proves the settings redirect from initTestCase took effect.
        QVERIFY(QFileInfo(settings.fileName()).absoluteFilePath().startsWith(m_settingsDir.path()));
    }
    BrailleSimulatorDialog second(40);
    // The position must be applied during construction, before any show.
    QCOMPARE(second.pos(), where);
}

// QTEST_MAIN creates a QApplication, which the widgets and fonts here need.
QTEST_MAIN(tst_BrailleSimulatorDialog)
#include "tst_braillesimulatordialog.moc"
