#include <QCoreApplication>

#include "app/HeadlessCommands.h"
#include "engine/RunFeedback.h"
#include "engine/SnapshotController.h"
#include "platform/CommandOutput.h"
#include "platform/ConsolePresenter.h"
#include "platform/Log.h"
#include "platform/QuitSignals.h"

namespace mk {

// The snapshot the utility window takes, of the folder named by its server
// path: exit 0 only when every message of it is in the snapshot tree.
// Results: each folder's final count and the outcome; the status texts and
// the count in between on the progress line; a failure as an error.
int snapshotCommand(const QString& address, const QString& folder) {
    namespace out = command_output;
    ConsolePresenter presenter;
    SnapshotController controller(presenter);
    out::ProgressLine line;
    QString folderInHand;
    QString folderText;
    const auto settleFolder = [&] {
        if (!folderText.isEmpty()) line.settle(folderText);
        folderText.clear();
    };
    QObject::connect(&controller, &SnapshotController::status, [&](const RunStatus& s) {
        if (!s.line.isEmpty()) {
            settleFolder();
            line.show(s.line);
        }
        if (s.phase != RunPhase::Progress) return;
        if (s.folder != folderInHand) settleFolder();
        folderInHand = s.folder;
        folderText = run_feedback::folderCount(s.folder, s.folderDone, s.folderTotal);
        line.show(folderText);
    });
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
    line.clear();
    if (started && succeeded)
        out::printLine(controller.statusText());
    else if (started)
        out::printError(controller.statusText());
    else
        out::printError(controller.lastFailure().isEmpty() ? QStringLiteral("the snapshot did not start")
                                                           : controller.lastFailure());
    mkLog(QStringLiteral("Snapshot from the command line ended: %1").arg(controller.statusText()));
    if (started && succeeded) return 0;
    return quit.received() ? QuitSignals::exitCode(quit.received()) : 1;
}

}  // namespace mk
