/*
 * Checks each stored account's backup against the server and repairs what it can. verifyCommand
 * chooses the folder, takes the run lock and then calls verifyAccount for one account after
 * another. That function runs a CopyJob in a local event loop, audits the tree against the index
 * with what the job checked, and prints the findings. One QuitSignals object serves the whole run,
 * and a signal overrides the verdict with its own exit code.
 */
#include <QCoreApplication>
#include <QEventLoop>

#include "app/HeadlessCommands.h"
#include "app/HeadlessMain.h"
#include "core/AppSettings.h"
#include "core/BackupLocations.h"
#include "core/MessageIndex.h"
#include "engine/CopyJob.h"
#include "engine/DatedTree.h"
#include "engine/StoredLists.h"
#include "engine/TreeAudit.h"
#include "platform/CommandOutput.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/QuitSignals.h"
#include "platform/RunLock.h"

namespace mk {

namespace {

namespace out = command_output;

// One account listed whole against the tree and the index, what can be
// repaired repaired; true when nothing is left that could not be.
bool verifyAccount(const BackupAccount& account, const QString& backupFolder, QuitSignals& quit) {
    const std::optional<QStringList> folders = storedFolderArray(account.address);
    // Only a list that is present and empty ends here, and it counts as agreement. An absent list
    // goes on into the request as it is.
    if (folders && folders->isEmpty()) {
        out::printLine(QStringLiteral("%1 has no folder to back up").arg(account.address));
        return true;
    }
    CopyRequest request = datedTreeRequest(app_settings::imapHost(), account, folders, backupFolder);
    request.listing = CopyRequest::Listing::EveryMessage;
    request.checkFiles = true;
    paths::ensureDir(SharedIndex::shared().documentsDir());

    CopyJob job(request);
    QEventLoop loop;
    // Set by the finished handler or the quit handler; it stays empty while the job is running.
    std::optional<CopyResult> result;
    QObject::connect(&job, &CopyJob::finished, &loop, [&](const CopyResult& r) {
        result = r;
        loop.quit();
    });
    QObject::connect(&job, &CopyJob::failure, &loop, [](const QString& cause) { mkLog(cause); });
    // Stopped between messages: what is stored keeps its record.
    QObject::connect(&quit, &QuitSignals::quitRequested, &loop, [&](int signal) {
        mkLog(stoppedBySignal(signal, QStringLiteral("Verify"),
                              QStringLiteral("every message stored so far is kept")));
        job.cancel();
        result = job.result();
        loop.quit();
    });
    job.start();
    // The job may finish within start(). Its quit() would then come before exec() and be lost, and
    // the loop would wait for ever.
    if (!result) loop.exec();
    // A stopped account gets no audit and no summary line; verifyCommand sees the same signal and
    // returns its exit code.
    if (quit.received()) return false;

    const CopyResult& r = *result;
    // The tree against the index: files no record knows, and, once every
    // folder was listed, recorded files whose message the server no longer
    // lists (the listing checked the others).
    tree_audit::Findings found;
    QString auditError;
    std::unique_ptr<MessageIndex> index = MessageIndex::open(request.indexPath, &auditError);
    // If the index did not open, the audit is skipped and auditError holds the reason from open().
    // r.complete() tells the audit whether the listing was whole: after a partial one, a file
    // whose message was not seen proves nothing.
    const bool audited = index && tree_audit::audit(backupFolder, account.address, *index, job.checkedFiles(),
                                                    r.complete(), &found, &auditError);
    if (!audited) mkLog(auditError);
    // Checked and differing files are each the sum of two sources, the job's listing and the
    // audit: 100 files checked by the job and 5 by the audit give 105.
    out::printLine(
        QStringLiteral("%1: %2 message(s) listed, %3 file(s) checked, %4 stored (%5 of them recorded but "
                       "gone from the backup), %6 record(s) added, %7 damaged file(s) repaired, %8 file(s) "
                       "differ, %9 file(s) unknown to the index")
            .arg(account.address)
            .arg(r.listed)
            .arg(r.checked + found.checked)
            .arg(r.stored)
            .arg(r.missingFiles)
            .arg(r.recorded)
            .arg(r.repaired.size())
            .arg(r.differences.size() + found.damaged.size())
            .arg(found.unknown.size()));
    for (const QString& repaired : r.repaired) out::printLine(QStringLiteral("repaired: %1").arg(repaired));
    for (const QString& difference : r.differences)
        out::printError(QStringLiteral("differs: %1").arg(difference));
    for (const QString& damaged : found.damaged)
        out::printError(QStringLiteral("differs: %1; not repaired: its message was not found on the server")
                            .arg(damaged));
    // Unknown files are only reported, on standard output, and do not affect the result below.
    for (const QString& unknown : found.unknown) out::printLine(QStringLiteral("unknown: %1").arg(unknown));
    if (r.interrupted)
        out::printError(QStringLiteral("%1: Gmail's daily limit was reached; run --verify again later")
                            .arg(account.address));
    for (const QString& failure : r.failures)
        out::printError(QStringLiteral("not verified: %1").arg(failure));
    if (!audited) out::printError(QStringLiteral("not verified: %1").arg(auditError));
    // Repaired files do not count against the account. An incomplete listing, a failed audit or a
    // file that still differs does.
    return r.complete() && audited && r.differences.isEmpty() && found.damaged.isEmpty();
}

}  // namespace

int verifyCommand() {
    const QList<BackupAccount> accounts = storedBackupAccounts();
    if (accounts.isEmpty()) {
        out::printError(QStringLiteral("there is no account to verify"));
        return 1;
    }
    const backup_locations::RunFolder backupFolder = backup_locations::chooseForRun();
    if (!backupFolder.opened()) {
        out::printError(backupFolder.reason());
        return 1;
    }
    // Held in a local variable until the command returns, so the lock covers all accounts and not
    // each one separately.
    RunLock lock = RunLock::tryAcquire();
    if (!lock) {
        out::printError(lock.reason());
        // A backup that is already running has its own exit code, so that a calling script can
        // tell it from other lock failures.
        return lock.reason() == RunLock::alreadyRunningText() ? kExitBackupRunning : 1;
    }
    QuitSignals quit;
    bool agree = true;
    for (const BackupAccount& account : accounts) {
        if (quit.received()) return QuitSignals::exitCode(quit.received());
        // The account is passed over, yet the final verdict becomes a disagreement, because
        // nothing was compared for it.
        if (!account.status) {
            out::printError(
                QStringLiteral("%1 was not verified: its last sign-in check failed").arg(account.address));
            agree = false;
            continue;
        }
        // The call stands left of &&, so an account is still verified after an earlier one has
        // failed.
        agree = verifyAccount(account, backupFolder.path, quit) && agree;
    }
    // Catches a signal that arrived during the last account, before a verdict is printed for a run
    // that was cut short.
    if (quit.received()) return QuitSignals::exitCode(quit.received());
    if (agree)
        out::printLine(QStringLiteral("the backup agrees with the server"));
    else
        out::printError(QStringLiteral("the backup did not agree with the server and could not be repaired"));
    return agree ? 0 : 1;
}

}  // namespace mk
