#include <QCoreApplication>

#include "app/CommandProgress.h"
#include "app/HeadlessCommands.h"
#include "engine/SnapshotController.h"
#include "platform/CommandOutput.h"
#include "platform/ConsolePresenter.h"
#include "platform/Log.h"
#include "platform/QuitSignals.h"

namespace mk {

// The snapshot the utility window takes, of the folder named by its server
// path: exit 0 only when every message of it is in the snapshot tree.
int snapshotCommand(const QString& address, const QString& folder) {
    namespace out = command_output;
    ConsolePresenter presenter;
    SnapshotController controller(presenter);
    CommandProgress progress;
    const auto settleFolder = [&] { progress.finish(); };
    QObject::connect(&controller, &SnapshotController::statusChanged, [&](const QString& text) {
        settleFolder();
        out::printLine(text);
    });
    QObject::connect(&controller, &SnapshotController::progress,
                     [&](qint64 done, qint64 total, const QString& f) { progress.show(f, done, total); });
    bool ended = false;
    bool succeeded = false;
    QObject::connect(&controller, &SnapshotController::ended, [&](bool ok) {
        ended = true;
        succeeded = ok;
        QCoreApplication::exit(0);
    });
    QuitSignals quit;
    QObject::connect(&quit, &QuitSignals::quitRequested, [&](int signal) {
        settleFolder();
        controller.cancel(stoppedBySignal(signal, QStringLiteral("Snapshot"),
                                          QStringLiteral("every message stored so far is kept")));
    });
    // Nobody may be at the terminal: nothing is asked, a missing piece ends the run.
    const bool started =
        controller.takeSnapshotOfFolder(snapshotRequest(address, folder), BackupTrigger::Unattended);
    if (started && !ended) QCoreApplication::exec();
    settleFolder();
    if (!succeeded && !controller.lastFailure().isEmpty()) out::printError(controller.lastFailure());
    mkLog(QStringLiteral("Snapshot from the command line ended: %1").arg(controller.statusText()));
    if (started && succeeded) return 0;
    return quit.received() ? QuitSignals::exitCode(quit.received()) : 1;
}

}  // namespace mk
