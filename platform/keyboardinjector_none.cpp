#include "platform/keyboardinjector.h"

#include "GenericDriver/logcategories.h"

#include <mutex>

// The default of a build without a keystroke back end (on Linux: no X11, or
// VELOTACT_WITH_X11=OFF). Keys typed on the device are dropped.
std::unique_ptr<BrailleDriver::KeyboardInjector> BrailleDriver::KeyboardInjector::createDefault()
{
    static std::once_flag said;
    std::call_once(said, [] {
        qCWarning(BrailleDriver::lcInput, "This build has no keystroke back end (built without X11): keystrokes will not be injected");
    });
    return std::make_unique<NullKeyboardInjector>();
}
