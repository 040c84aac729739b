// SPDX-License-Identifier: LGPL-2.1-or-later
// A Qt 5 window for the reader's end-to-end test: a line edit and a
// multi-line text edit, with the accessible names the test looks for; then
// a form: a line edit with the buddy label "File name:", an empty one
// labelled "Folder:" after it, an empty one with a placeholder, and a spin
// box labelled "Level".

#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

int main(int argc, char *argv[])
{
    // Qt asks the session whether assistive technology runs; a private
    // session has nobody to say so.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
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
    for (const auto &field : {std::make_pair("File name:", "notes.txt"), std::make_pair("Folder:", "")}) {
        auto *label = new QLabel(QString::fromLatin1(field.first));
        auto *edit = new QLineEdit(QString::fromLatin1(field.second));
        label->setBuddy(edit);
        layout->addWidget(label);
        layout->addWidget(edit);
    }
    auto *street = new QLineEdit;
    street->setPlaceholderText(QStringLiteral("Type a street"));
    layout->addWidget(street);
    auto *levelLabel = new QLabel(QStringLiteral("Level"));
    auto *level = new QSpinBox;
    level->setRange(0, 100);
    level->setValue(50);
    levelLabel->setBuddy(level);
    layout->addWidget(levelLabel);
    layout->addWidget(level);
    window.resize(400, 500);
    window.show();
    // Without a window manager nobody else gives the window the keyboard,
    // and Qt honours a focus request only in a window that has it.
    window.activateWindow();
    lineEdit->setFocus();
    return app.exec();
}
