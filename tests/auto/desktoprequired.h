// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef DESKTOPREQUIRED_H
#define DESKTOPREQUIRED_H

#include <QtCore/QtGlobal>
#include <QtTest/QtTest>

// A test that needs an X display (or an accessibility bus) skips with its
// reason when there is none, unless VELOTACT_REQUIRE_DESKTOP=1 says that the
// desktop was meant to be there (./run test sets it under CI=true): then it
// fails, so that a run without a desktop cannot pass.
inline bool desktopRequired()
{
    return qEnvironmentVariableIntValue("VELOTACT_REQUIRE_DESKTOP") == 1;
}

#define VELOTACT_SKIP_WITHOUT_DESKTOP(reason) \
    do { \
        if (desktopRequired()) \
            QFAIL(reason); \
        QSKIP(reason); \
    } while (false)

#endif // DESKTOPREQUIRED_H
