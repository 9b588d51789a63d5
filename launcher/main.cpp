/*
 * Runs the launcher once, without an event loop; the exit code is 1 only when the start failed.
 */
#include <QCoreApplication>

#include "BuildInfo.h"
#include "launcher/MorrowkeepHelper.h"

int main(int argc, char** argv) {
    // Must exist before applicationDirPath() is called.
    QCoreApplication application(argc, argv);
    const mk::launcher::Outcome outcome = mk::launcher::applicationDidFinishLaunching(
        QString::fromLatin1(mk::build::kAppId), QCoreApplication::applicationDirPath());
    return outcome == mk::launcher::Outcome::Failed ? 1 : 0;
}
