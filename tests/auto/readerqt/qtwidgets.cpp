// SPDX-License-Identifier: LGPL-2.1-or-later
// A Qt 5 window with one of each kind of object the reader presents, for the
// reader's end-to-end test: a menu bar (a shortcut, a check action, two
// exclusive actions, a submenu), a check box, a labelled combo box, a list, a
// tree, a table with column headers and a slider.
//
// A line "reset" on the standard input puts every object back as it started
// and gives the check box the focus, so that one program serves many cases.

#include <QtCore/QSocketNotifier>
#include <QtGui/QKeySequence>
#include <QtWidgets/QAction>
#include <QtWidgets/QActionGroup>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include <unistd.h>

int main(int argc, char *argv[])
{
    // Qt asks the session whether assistive technology runs; a private
    // session has nobody to say so.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("reader-qt5-widgets"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("reader-qt5-widgets"));
    QMenu *file = window.menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("&New"))->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_N));
    QAction *wrap = file->addAction(QStringLiteral("Wrap"));
    wrap->setCheckable(true);
    auto *alignment = new QActionGroup(&window);
    alignment->setExclusive(true);
    QAction *left = alignment->addAction(QStringLiteral("Left"));
    QAction *right = alignment->addAction(QStringLiteral("Right"));
    left->setCheckable(true);
    right->setCheckable(true);
    file->addAction(left);
    file->addAction(right);
    QMenu *recent = file->addMenu(QStringLiteral("Recent"));
    recent->addAction(QStringLiteral("notes.txt"));

    auto *central = new QWidget;
    auto *layout = new QVBoxLayout(central);
    auto *bold = new QCheckBox(QStringLiteral("Bold"));
    auto *colorLabel = new QLabel(QStringLiteral("Color"));
    auto *combo = new QComboBox;
    combo->addItems({QStringLiteral("Red"), QStringLiteral("Green"), QStringLiteral("Blue")});
    colorLabel->setBuddy(combo);
    auto *list = new QListWidget;
    list->setAccessibleName(QStringLiteral("Fruit"));
    list->addItems({QStringLiteral("Apple"), QStringLiteral("Pear"), QStringLiteral("Plum")});
    auto *tree = new QTreeWidget;
    tree->setAccessibleName(QStringLiteral("Food"));
    tree->setColumnCount(1);
    tree->setHeaderLabels({QStringLiteral("Food")});
    auto *fruit = new QTreeWidgetItem(tree, {QStringLiteral("Fruit")});
    new QTreeWidgetItem(fruit, {QStringLiteral("Apple")});
    new QTreeWidgetItem(fruit, {QStringLiteral("Pear")});
    auto *vegetables = new QTreeWidgetItem(tree, {QStringLiteral("Vegetables")});
    new QTreeWidgetItem(vegetables, {QStringLiteral("Leek")});
    auto *table = new QTableWidget(2, 2);
    table->setAccessibleName(QStringLiteral("People"));
    table->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Role")});
    const char *const people[2][2] = {{"Ann", "Analyst"}, {"Bob", "Builder"}};
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 2; ++column)
            table->setItem(row, column, new QTableWidgetItem(QString::fromLatin1(people[row][column])));
    }
    // Tab leaves the table, as it leaves every other object here.
    table->setTabKeyNavigation(false);
    auto *slider = new QSlider(Qt::Horizontal);
    slider->setAccessibleName(QStringLiteral("Level"));
    slider->setRange(0, 10);
    for (QWidget *widget : {static_cast<QWidget *>(bold), static_cast<QWidget *>(colorLabel),
                            static_cast<QWidget *>(combo), static_cast<QWidget *>(list),
                            static_cast<QWidget *>(tree), static_cast<QWidget *>(table),
                            static_cast<QWidget *>(slider)}) {
        layout->addWidget(widget);
    }
    window.setCentralWidget(central);

    const auto reset = [&] {
        wrap->setChecked(true);
        left->setChecked(true);
        bold->setChecked(true);
        combo->setCurrentIndex(0);
        list->setCurrentRow(0);
        tree->collapseAll();
        tree->expandItem(fruit);
        tree->setCurrentItem(fruit);
        table->setCurrentCell(0, 0);
        slider->setValue(3);
        // Without a window manager nobody else gives the window the
        // keyboard, and Qt honours a focus request only in a window that has it.
        window.activateWindow();
        bold->setFocus();
    };
    reset();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[64];
        const ssize_t size = ::read(STDIN_FILENO, line, sizeof line - 1);
        if (size <= 0) {
            input.setEnabled(false);
            return;
        }
        reset();
    });

    window.resize(500, 700);
    window.show();
    return app.exec();
}
