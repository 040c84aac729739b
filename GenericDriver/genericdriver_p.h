// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef GENERICDRIVER_P_H
#define GENERICDRIVER_P_H

#include "GenericDriver/genericdriver.h"

#include <QtCore/QTranslator>

#include <memory>

namespace BrailleDriver {

class GenericDriverPrivate
{
public:
    virtual ~GenericDriverPrivate();

    // Loads "GenericDriver_<locale name>" from the first translation
    // directory that has it (never the working directory), else from the
    // resources, and installs it in place of the previous one. On failure the
    // previous translation stays in force.
    bool loadTranslator(const QLocale &locale);

    BrailleTreatment *engine = nullptr;
    int lineLength = 32;
    bool engineCreated = false;
    std::unique_ptr<QTranslator> translator;
};

} // namespace BrailleDriver

#endif // GENERICDRIVER_P_H
