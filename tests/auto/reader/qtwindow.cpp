// SPDX-License-Identifier: LGPL-2.1-or-later
// A Qt 5 window for the reader's end-to-end test: a line edit and a
// multi-line text edit, with the accessible names the test looks for.

#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("reader-qt5-window"));
    QWidget window;
    window.setWindowTitle(QStringLiteral("reader-qt5-window"));
    auto *layout = new QVBoxLayout(&window);
    auto *lineEdit = new QLineEdit(QStringLiteral("Qt line edit"));
    lineEdit->setAccessibleName(QStringLiteral("first"));
    auto *textEdit = new QTextEdit;
    textEdit->setAcceptRichText(false);
    textEdit->setPlainText(QStringLiteral("First line of the text edit\nSecond line\nThird line"));
    textEdit->setAccessibleName(QStringLiteral("second"));
    layout->addWidget(lineEdit);
    layout->addWidget(textEdit);
    window.resize(400, 300);
    window.show();
    // Without a window manager nobody else gives the window the keyboard,
    // and Qt honours a focus request only in a window that has it.
    window.activateWindow();
    lineEdit->setFocus();
    return app.exec();
}
