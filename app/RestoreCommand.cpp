#include <QCoreApplication>

#include "app/AddAccountCommand.h"
#include "app/CommandProgress.h"
#include "app/HeadlessCommands.h"
#include "engine/RestoreController.h"
#include "engine/StoredLists.h"
#include "mail/SignInCheck.h"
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

int restoreCommand(const QString& address) {
    if (!mail::sign_in::isEmailIdValid(address)) {
        writeToTerminal(QStringLiteral("morrowkeep: %1 is not an email address\n").arg(address));
        return 1;
    }
    const std::optional<QString> password = passwordFor(address);
    if (!password || password->isEmpty()) {
        writeToTerminal(
            QStringLiteral("morrowkeep: no password for %1 is stored or was given on standard input\n")
                .arg(address));
        return 1;
    }

    ConsolePresenter presenter;
    DesktopNotifier notifier;
    RestoreController restore(presenter, notifier);
    std::optional<RestoreOutcome> outcome;
    CommandProgress progress;
    QObject::connect(&restore, &RestoreController::statusTextChanged, [&](const QString& text) {
        progress.finish();
        writeToTerminal(text + QLatin1Char('\n'));
    });
    QObject::connect(&restore, &RestoreController::progress,
                     [&](const RestoreCounts&, const QString& folder, qint64 done, qint64 total) {
                         progress.show(folder, done, total);
                     });
    QObject::connect(&restore, &RestoreController::finished, [&](const RestoreOutcome& o) {
        progress.finish();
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
    if (!outcome) return 1;
    writeToTerminal(QStringLiteral("Restore of %1: %2 of %3 messages: %4.\n")
                        .arg(address)
                        .arg(outcome->counts.done())
                        .arg(outcome->counts.total)
                        .arg(outcome->counts.summary()));
    if (outcome->kind == RestoreOutcome::Kind::Interrupted)
        writeToTerminal(QStringLiteral("Run the same command again to continue the restore.\n"));
    if (outcome->succeeded()) return 0;
    return quit.received() ? QuitSignals::exitCode(quit.received()) : 1;
}

}  // namespace mk
