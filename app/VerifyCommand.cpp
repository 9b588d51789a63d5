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
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/QuitSignals.h"
#include "platform/RunLock.h"

namespace mk {

namespace {

void say(const QString& line) { writeToTerminal(QStringLiteral("morrowkeep: %1\n").arg(line)); }

// One account listed whole against the tree and the index; true when all agree.
bool verifyAccount(const BackupAccount& account, const QString& backupFolder, QuitSignals& quit) {
    const std::optional<QStringList> folders = storedFolderArray(account.address);
    if (folders && folders->isEmpty()) {
        say(QStringLiteral("%1 has no folder to back up").arg(account.address));
        return true;
    }
    CopyRequest request = datedTreeRequest(app_settings::imapHost(), account, folders, backupFolder);
    request.listing = CopyRequest::Listing::EveryMessage;
    request.checkFiles = true;
    paths::ensureDir(CoreDataModel::sharedIntance().applicationDocumentsDirectory());

    CopyJob job(request);
    QEventLoop loop;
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
    if (!result) loop.exec();
    if (quit.received()) return false;

    const CopyResult& r = *result;
    say(QStringLiteral("%1: %2 message(s) listed, %3 file(s) checked, %4 stored (%5 of them recorded but "
                       "gone from the backup), %6 record(s) added, %7 file(s) differ")
            .arg(account.address)
            .arg(r.listed)
            .arg(r.checked)
            .arg(r.stored)
            .arg(r.missingFiles)
            .arg(r.recorded)
            .arg(r.differences.size()));
    for (const QString& difference : r.differences) say(QStringLiteral("differs: %1").arg(difference));
    if (r.interrupted)
        say(QStringLiteral("%1: Gmail's daily limit was reached; run --verify again later")
                .arg(account.address));
    for (const QString& failure : r.failures) say(QStringLiteral("not verified: %1").arg(failure));
    return r.complete() && r.differences.isEmpty() && r.stored == 0 && r.recorded == 0 && r.missingFiles == 0;
}

}  // namespace

int verifyCommand() {
    const QList<BackupAccount> accounts = storedBackupAccounts();
    if (accounts.isEmpty()) {
        say(QStringLiteral("there is no account to verify"));
        return 1;
    }
    const backup_locations::RunFolder backupFolder = backup_locations::chooseForRun();
    if (!backupFolder.opened()) {
        say(backupFolder.reason());
        return 1;
    }
    RunLock lock = RunLock::tryAcquire();
    if (!lock) {
        say(lock.reason());
        return lock.reason() == RunLock::alreadyRunningText() ? kExitBackupRunning : 1;
    }
    QuitSignals quit;
    bool agree = true;
    for (const BackupAccount& account : accounts) {
        if (quit.received()) return QuitSignals::exitCode(quit.received());
        if (!account.status) {
            say(QStringLiteral("%1 was not verified: its last sign-in check failed").arg(account.address));
            agree = false;
            continue;
        }
        agree = verifyAccount(account, backupFolder.path, quit) && agree;
    }
    if (quit.received()) return QuitSignals::exitCode(quit.received());
    say(agree ? QStringLiteral("the backup agrees with the server")
              : QStringLiteral("the backup did not agree with the server (see above)"));
    return agree ? 0 : 1;
}

}  // namespace mk
