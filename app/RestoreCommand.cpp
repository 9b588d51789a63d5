#include "app/HeadlessCommands.h"
#include "platform/Log.h"

namespace mk {

int restoreCommand(const QString&) {
    writeToTerminal(QStringLiteral("morrowkeep: this command is not available in this build\n"));
    return 1;
}

}  // namespace mk
