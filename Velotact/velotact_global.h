// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELOTACT_GLOBAL_H
#define VELOTACT_GLOBAL_H

#include <QtCore/qglobal.h>

#if defined(VELOTACT_BUILD_LIBRARY)
// Building the library itself exports the marked symbols.
#  define VELOTACT_EXPORT Q_DECL_EXPORT
#else
// Code that uses the library imports those symbols instead.
#  define VELOTACT_EXPORT Q_DECL_IMPORT
#endif

#endif // VELOTACT_GLOBAL_H
