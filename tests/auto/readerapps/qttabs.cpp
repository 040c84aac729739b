// SPDX-License-Identifier: LGPL-2.1-or-later
// A Qt 5 window for the reader's test: a checkable push button, then a tab
// widget whose second page, empty, takes the focus itself.
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("reader-qt5-tabs");
    auto *layout = new QVBoxLayout(&window);
    auto *bold = new QPushButton("Bold");
    bold->setCheckable(true);
    bold->setChecked(true);
    layout->addWidget(bold);
    auto *tabs = new QTabWidget;
    auto *first = new QWidget;
    auto *firstLayout = new QVBoxLayout(first);
    firstLayout->addWidget(new QCheckBox("Wrap"));
    tabs->addTab(first, "General");
    auto *second = new QWidget;
    second->setFocusPolicy(Qt::StrongFocus);
    tabs->addTab(second, "Fonts");
    layout->addWidget(tabs);
    window.show();
    return app.exec();
}
