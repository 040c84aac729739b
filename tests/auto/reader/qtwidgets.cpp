// A Qt 5 window with one of each kind of object the reader presents, for
// the reader's end-to-end test: a menu, a list, a tree, a table, a check
// box, a combo box and a slider.

#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The application name and the window title are the same string, so waitForApplication and
    // focusWindow can both find this window by it.
    QCoreApplication::setApplicationName(QStringLiteral("reader-qt5-widgets"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("reader-qt5-widgets"));

    // The File menu holds one action with a Ctrl+O shortcut and one checkable action that starts
    // checked.
    QMenu *file = window.menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("&Open"))->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    QAction *wrap = file->addAction(QStringLiteral("Wrap"));
    wrap->setCheckable(true);
    wrap->setChecked(true);

    auto *central = new QWidget;
    auto *layout = new QVBoxLayout(central);
    auto *list = new QListWidget;
    // Accessible names such as Fruit, Food, People and Level are what a "ROLE:NAME" target in find
    // matches.
    list->setAccessibleName(QStringLiteral("Fruit"));
    list->addItems({QStringLiteral("Apple"), QStringLiteral("Pear")});
    list->setCurrentRow(0);
    layout->addWidget(list);

    auto *tree = new QTreeWidget;
    tree->setAccessibleName(QStringLiteral("Food"));
    tree->setHeaderLabel(QStringLiteral("Food"));
    auto *fruit = new QTreeWidgetItem(tree, {QStringLiteral("Fruit")});
    new QTreeWidgetItem(fruit, {QStringLiteral("Apple")});
    new QTreeWidgetItem(tree, {QStringLiteral("Vegetables")});
    // Leek goes under Vegetables through topLevelItem(1). Only Fruit is expanded, so Leek stays
    // hidden while Apple shows.
    new QTreeWidgetItem(tree->topLevelItem(1), {QStringLiteral("Leek")});
    fruit->setExpanded(true);
    tree->setCurrentItem(fruit);
    layout->addWidget(tree);

    auto *table = new QTableWidget(2, 2);
    table->setAccessibleName(QStringLiteral("People"));
    table->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Role")});
    table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("Ann")));
    table->setItem(0, 1, new QTableWidgetItem(QStringLiteral("Analyst")));
    table->setItem(1, 0, new QTableWidgetItem(QStringLiteral("Bob")));
    table->setItem(1, 1, new QTableWidgetItem(QStringLiteral("Builder")));
    // Each view starts with a current item: Apple in the list, Fruit in the tree, and cell (0,0),
    // Ann, in the table.
    table->setCurrentCell(0, 0);
    layout->addWidget(table);

    auto *check = new QCheckBox(QStringLiteral("Bold"));
    check->setChecked(true);
    layout->addWidget(check);
    auto *combo = new QComboBox;
    combo->addItems({QStringLiteral("Red"), QStringLiteral("Green")});
    layout->addWidget(combo);
    auto *slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 10);
    slider->setValue(3);
    slider->setAccessibleName(QStringLiteral("Level"));
    layout->addWidget(slider);

    window.setCentralWidget(central);
    window.resize(400, 600);
    window.show();
    // Without a window manager nobody else gives the window the keyboard.
    window.activateWindow();
    // Keyboard focus starts on the check box Bold, which starts checked.
    check->setFocus();
    return app.exec();
}
