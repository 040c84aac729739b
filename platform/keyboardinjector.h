// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef KEYBOARDINJECTOR_H
#define KEYBOARDINJECTOR_H

#include "platform/wintypes.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

namespace BrailleDriver {

// What the keystroke generator needs of the operating system: putting key
// events into the input stream, finding the key of a character, and pausing.
// One file per back end, chosen at run time (backEndOrder()); tests install a
// recorder.
class KeyboardInjector
{
public:
    // keyScan() answer for a character that no key types.
    static constexpr quint32 NoKey = 0xFFFFFFFFu;

    virtual ~KeyboardInjector();

    // Events reach the focused application in list order.
    virtual void inject(const KeyboardInput *inputs, int count) = 0;
    // The key of a Latin-1 character on the current layout: the key in the
    // low 16 bits, the shift state it needs above; NoKey when there is none.
    virtual quint32 keyScan(uchar character) = 0;
    // Copied into every record; the value means nothing to the generator.
    virtual quint32 extraInfo() = 0;
    virtual void pause(unsigned long ms);
    virtual QString backEndName() const = 0;

    // The installed back end, or else the platform's default, created on
    // first use. Never null; safe to call from any thread.
    static std::shared_ptr<KeyboardInjector> current();
    // Installs a back end, shared with the caller (a test keeps its recorder
    // to read it); it lives at least until something else is installed.
    // nullptr goes back to the default. Install only while no key is being
    // sent.
    static void install(std::shared_ptr<KeyboardInjector> injector);
    // A new default back end of this platform, owned by the caller: the
    // first of backEndOrder() that works here, else one that drops every key.
    static std::unique_ptr<KeyboardInjector> createDefault();

    // The back ends to try, best first, by name ("x11", "uinput"). request
    // is VELOTACT_KEYSTROKES: a back end's name (or "none") takes that one
    // alone; otherwise a Wayland session (WAYLAND_DISPLAY or XDG_SESSION_TYPE
    // wayland) or one without an X display (the text console) types through
    // the kernel's virtual keyboard first, since XTest reaches X clients only.
    static QStringList backEndOrder(const QString &request, const QString &display,
                                    const QString &waylandDisplay, const QString &sessionType);
};

// The back ends, one file each; null with the reason when one cannot work here.
std::unique_ptr<KeyboardInjector> createX11KeyboardInjector(QString *why);
std::unique_ptr<KeyboardInjector> createUinputKeyboardInjector(QString *why);

// Stands in when nothing can be injected: accepts every list and drops it.
class NullKeyboardInjector : public KeyboardInjector
{
public:
    void inject(const KeyboardInput *inputs, int count) override;
    quint32 keyScan(uchar character) override;
    quint32 extraInfo() override;
    QString backEndName() const override;
};

} // namespace BrailleDriver

#endif // KEYBOARDINJECTOR_H
