/*
 * Builds a new window controller for a known identifier; the preferences window also gets a
 * callback into this object.
 */
#include "app/Interface.h"
#include "preferences/PreferencesWindowController.h"
#include "utility/UtilityWindowController.h"

namespace mk {

WindowController* MainInterface::instantiateControllerWithIdentifier(const QString& identifier) {
    if (identifier == QLatin1String("PrefrenceWindow"))
        return new PreferencesWindowController([this] {
            // Looked up at the call, so this object must outlive the controller.
            if (backupNow_) backupNow_();
        });
    if (identifier == QLatin1String("UtilityWindowConrtoller")) return new UtilityWindowController;
    return nullptr;
}

}  // namespace mk
