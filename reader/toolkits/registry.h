// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef TOOLKITS_REGISTRY_H
#define TOOLKITS_REGISTRY_H

namespace Toolkits {

class Toolkit;

// One per file of this folder, each a single instance.
const Toolkit &gecko();
const Toolkit &gtk3();
const Toolkit &gtk4();
const Toolkit &libreOffice();
const Toolkit &qt5();
const Toolkit &vte();
const Toolkit &webKitGtk();

} // namespace Toolkits

#endif // TOOLKITS_REGISTRY_H
