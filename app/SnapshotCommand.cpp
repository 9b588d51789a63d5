#include <QCoreApplication>

#include "app/HeadlessCommands.h"
#include "app/TerminalStatusView.h"
#include "engine/SnapshotController.h"
#include "platform/ConsolePresenter.h"
#include "platform/Log.h"

namespace mk {

// The snapshot the utility window takes, of the folder named by its server
// path: exit 0 only when every message of it is in the snapshot tree.
int snapshotCommand(const QString& address, const QString& folder) {
    ConsolePresenter presenter;
    TerminalStatusView view;
    SnapshotController controller(presenter);
    QObject::connect(&controller, &SnapshotController::statusChanged,
                     [&view](const QString& text) { view.setStatusTitle(text); });
    QObject::connect(
        &controller, &SnapshotController::progress,
        [&view](qint64 done, qint64 total, const QString& f) { view.showProgress(done, total, f); });
    bool ended = false;
    bool succeeded = false;
    QObject::connect(&controller, &SnapshotController::ended, [&](bool ok) {
        ended = true;
        succeeded = ok;
        QCoreApplication::exit(0);
    });
    // Nobody may be at the terminal: nothing is asked, a missing piece ends the run.
    if (!controller.takeSnapshotOfFolder(snapshotRequest(address, folder), BackupTrigger::Unattended))
        return 1;
    if (!ended) QCoreApplication::exec();
    mkLog(QStringLiteral("Snapshot from the command line ended: %1").arg(controller.statusText()));
    return succeeded ? 0 : 1;
}

}  // namespace mk
