#include <QCoreApplication>

#include "app/AddAccountCommand.h"
#include "app/HeadlessCommands.h"
#include "engine/RestoreController.h"
#include "engine/RunFeedback.h"
#include "engine/StoredLists.h"
#include "mail/SignInCheck.h"
#include "platform/CommandOutput.h"
#include "platform/ConsolePresenter.h"
#include "platform/Log.h"
#include "platform/Notifier.h"
#include "platform/QuitSignals.h"

namespace mk {

namespace {

// The listed account's password from the secret store, else one typed on
// standard input (not echoed).
std::optional<QString> passwordFor(const QString& address) {
    for (const BackupAccount& account : storedBackupAccounts())
        if (account.address == address && !account.password.isEmpty()) return account.password;
    return readPasswordLine(QStringLiteral("App password for %1: ").arg(address));
}

}  // namespace

// Results: the count of the whole restore; the folder in hand on the
// progress line; a failure's or an interruption's cause as errors.
int restoreCommand(const QString& address) {
    namespace out = command_output;
    if (!mail::sign_in::isEmailIdValid(address)) {
        out::printError(QStringLiteral("%1 is not an email address").arg(address));
        return 1;
    }
    const std::optional<QString> password = passwordFor(address);
    if (!password || password->isEmpty()) {
        out::printError(
            QStringLiteral("no password for %1 is stored or was given on standard input").arg(address));
        return 1;
    }

    ConsolePresenter presenter;
    DesktopNotifier notifier;
    RestoreController restore(presenter, notifier);
    std::optional<RestoreOutcome> outcome;
    out::ProgressLine line;
    QObject::connect(&restore, &RestoreController::status, [&](const RunStatus& s) {
        if (s.phase == RunPhase::Progress && !s.folder.isEmpty())
            line.show(run_feedback::folderCount(s.folder, s.folderDone, s.folderTotal));
    });
    QObject::connect(&restore, &RestoreController::finished, [&](const RestoreOutcome& o) {
        outcome = o;
        QCoreApplication::exit(0);
    });

    // Stopped as quitting the app stops it: recorded for a resume once an upload has completed.
    QuitSignals quit;
    QObject::connect(&quit, &QuitSignals::quitRequested, [&](int signal) {
        mkLog(stoppedBySignal(signal, QStringLiteral("Restore"),
                              QStringLiteral("every message uploaded so far stays in the account")));
        restore.interrupt();
    });
    // An interrupted restore of this account is continued where it stopped,
    // also one cut off by the end of an earlier process.
    restore.settleCutOffRestore();
    const std::optional<InterruptedRestore> pending = RestoreController::interruptedRestore();
    if (pending && pending->address == address)
        restore.resume(*password);
    else
        restore.start(address, *password);
    if (!outcome) QCoreApplication::exec();
    line.clear();
    if (!outcome) {
        out::printError(QStringLiteral("the restore of %1 did not start").arg(address));
        return 1;
    }
    out::printLine(QStringLiteral("Restore of %1: %2 of %3 messages: %4.")
                       .arg(address)
                       .arg(outcome->counts.done())
                       .arg(outcome->counts.total)
                       .arg(outcome->counts.summary()));
    if (outcome->succeeded()) return 0;
    const QString cause =
        outcome->cause.isEmpty() ? QStringLiteral("the transaction log says why") : outcome->cause;
    for (const QString& damaged : outcome->damaged)
        out::printError(QStringLiteral("damaged, not uploaded: %1").arg(damaged));
    if (outcome->kind == RestoreOutcome::Kind::Interrupted)
        out::printError(QStringLiteral("the restore of %1 was interrupted: %2\nRun the same command again to "
                                       "continue the restore.")
                            .arg(address, cause));
    else
        out::printError(QStringLiteral("the restore of %1 failed: %2").arg(address, cause));
    return quit.received() ? QuitSignals::exitCode(quit.received()) : 1;
}

}  // namespace mk
