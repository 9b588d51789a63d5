#include "app/HeadlessCommands.h"
#include "platform/Log.h"

namespace mk {

int verifyCommand() {
    writeToTerminal(QStringLiteral("morrowkeep: this command is not available in this build\n"));
    return 1;
}

}  // namespace mk
