/*
 * Runs one parsed command under a QCoreApplication and turns its result into the process's exit
 * code. runHeadless() redirects logging first, then hands the command to its function; the backup
 * and the choice of the backup folder are carried out here. A backup reports through signals, so
 * backupNow() connects its handlers, starts the run and then waits in the event loop until
 * runEnded. Errors found on the way are told through command_output.
 */
#include "app/HeadlessMain.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "app/AddAccountCommand.h"
#include "app/HeadlessCommands.h"
#include "app/OAuthCommands.h"
#include "app/TerminalStatusView.h"
#include "core/AccountList.h"
#include "core/AppSettings.h"
#include "core/BackupLocations.h"
#include "core/EventBus.h"
#include "core/Logger.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "engine/BackupController.h"
#include "platform/CommandOutput.h"
#include "platform/ConsolePresenter.h"
#include "platform/Log.h"
#include "platform/Notifier.h"
#include "platform/QuitSignals.h"

namespace mk {

namespace {

namespace out = command_output;

// The same start-up the tray app makes before its first log line. From here
// on log lines go to the transaction log only; the terminal gets the
// command's own lines (command_output).
void startLikeTheApp() { Logger::shared().redirectStandardError(); }

int backupNow() {
    // What only the terminal user can mend, said first; the run still ends
    // (and is recorded) as the schedule's would.
    AccountAddressCache addresses;
    // Only the first missing thing is named: with neither an account nor a folder, the user reads
    // about the account. There is no return here, so the controller still starts and ends the run.
    if (account_list::getAccountArray(addresses).isEmpty())
        out::printError(
            QStringLiteral("no account is set up; add one with: morrowkeep --add-account ADDRESS"));
    else if (backup_locations::getSavedBookmarkForSnapshot().isEmpty())
        out::printError(
            QStringLiteral("no backup folder is set; choose one with: morrowkeep --set-backup-folder PATH"));
    ConsolePresenter presenter;
    DesktopNotifier notifier;
    TerminalStatusView view;
    BackupController controller(presenter, notifier);
    QObject::connect(&controller, &BackupController::status, [&view](const RunStatus& s) { view.follow(s); });
    QuitSignals quit;
    int code = 1;
    bool ended = false;
    QObject::connect(&controller, &BackupController::runEnded, [&](bool succeeded) {
        // The first match wins. A run that succeeds gives 0 even if a signal came during it, and a
        // signal outranks the other causes, so a cancelled run reports the signal's code and not 3
        // or 4.
        code = succeeded                                  ? 0
               : quit.received()                          ? QuitSignals::exitCode(quit.received())
               : controller.lastStartFoundBackupRunning() ? kExitBackupRunning
               : controller.lastRunInterrupted()          ? kExitBackupInterrupted
                                                          : 1;
        ended = true;
        QCoreApplication::exit(code);
    });
    QObject::connect(&quit, &QuitSignals::quitRequested, [&](int signal) {
        // The argument is evaluated first, so the terminal has its line before the cancelling
        // begins; the same line is passed on to the controller.
        controller.cancelNow(stoppedBySignal(signal, QStringLiteral("Backup"),
                                             QStringLiteral("every message stored so far is kept")));
    });
    // Nobody may be at the terminal (cron): the run never waits for an answer.
    controller.getBackUpNow(BackupTrigger::Unattended);
    // The run can end inside getBackUpNow(), before any event loop exists. exit() has no effect
    // then, and exec() would wait for a runEnded that has already come.
    if (!ended) QCoreApplication::exec();
    mkLog(QStringLiteral("Backup from the command line ended: %1").arg(view.statusTitle()));
    return code;
}

// A path that does not exist fails isDir() just as a plain file does. Nothing is stored until that
// check has passed.
int setBackupFolder(const QString& path) {
    const QFileInfo folder(path);
    if (!folder.isDir()) {
        out::printError(QStringLiteral("%1 is not a folder").arg(path));
        return 1;
    }
    namespace bl = backup_locations;
    QList<BackupLocation> list = bl::getSavedBookmarkForSnapshot();
    // A relative path is made absolute, as a later run may start in another directory: "backups"
    // given in /srv becomes /srv/backups.
    const BackupLocation entry = bl::makeBackupLocation(folder.absoluteFilePath());
    list.append(entry);
    // The list is saved before the setting below is touched, so a failed save leaves
    // BackUpFilePath as it was.
    if (!bl::saveBackupLocations(list)) {
        out::printError(
            QStringLiteral("the backup folder list could not be saved (the transaction log says why)"));
        return 1;
    }
    SettingsStore::standard().setString(keys::BackUpFilePath,
                                        entry.value(QStringLiteral("FilePath")).toString());
    // Posted after both writes, so that a listener that reads them back finds the new folder.
    EventBus::defaultCenter().post(events::BookMarkSave);
    const QString now =
        QStringLiteral("Backups now go to %1").arg(entry.value(QStringLiteral("FilePath")).toString());
    mkLog(now);
    out::printLine(now);
    return 0;
}

}  // namespace

QString stoppedBySignal(int signal, const QString& what, const QString& kept) {
    // One arg() call fills all three places in a single pass, so a percent sign inside a text is
    // not taken for a place marker.
    const QString line = QStringLiteral("%1 stopped by %2; %3").arg(what, QuitSignals::name(signal), kept);
    out::printError(line);
    return line;
}

int runHeadless(int& argc, char** argv, const CommandLine& command) {
    // Created before any command runs, since their event loops need it. It keeps a reference to
    // argc, which is why argc is passed by reference all the way down.
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(app_settings::bundleName());
    installQtMessageHandler();
    startLikeTheApp();
    // The log has taken over standard error: the person at the terminal is told here.
    if (const QString notice = SettingsStore::standard().damagedNotice(); !notice.isEmpty())
        out::printError(notice);
    switch (command.mode) {
        case CommandLine::Mode::BackupNow:
            return backupNow();
        case CommandLine::Mode::SetBackupFolder:
            return setBackupFolder(command.argument);
        case CommandLine::Mode::AddAccount:
            return command.oauth ? addGoogleAccountCommand(command.argument)
                                 : addAccountCommand(command.argument);
        case CommandLine::Mode::OAuthClient:
            return oauthClientCommand(command.argument);
        case CommandLine::Mode::Schedule:
            return scheduleCommand();
        case CommandLine::Mode::Snapshot:
            return snapshotCommand(command.argument, command.secondArgument);
        case CommandLine::Mode::Restore:
            return restoreCommand(command.argument);
        case CommandLine::Mode::Verify:
            return verifyCommand();
        case CommandLine::Mode::Search:
            return searchCommand(command.argument, command.limit, command.json);
        case CommandLine::Mode::Reindex:
            return reindexCommand();
        case CommandLine::Mode::ExportMbox:
            return exportMboxCommand(command.argument, command.secondArgument);
        // Modes without a case here, such as Desktop or Help, end with 2, the code processMain()
        // also gives for a command line it cannot use.
        default:
            out::printError(CommandLine::seeHelp());
            return 2;
    }
}

}  // namespace mk
