// `morrowkeep --restore ADDRESS` as a user runs it from a terminal: the
// snapshot (taken by the copy job) goes back into an empty account.
#include <signal.h>

#include <QDirIterator>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "core/AccountList.h"
#include "core/BackupLocations.h"
#include "core/Logger.h"
#include "core/MessageIndex.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "engine/CopyJob.h"
#include "engine/SnapshotTree.h"
#include "platform/Paths.h"
#include "tests/fixtures/DovecotServer.h"
#include "tests/fixtures/ListedAccount.h"
#include "tests/fixtures/MorrowkeepProcess.h"
#include "tests/fixtures/TempHome.h"
#include "tests/fixtures/TestCertificates.h"
#include "tests/mail/SessionRun.h"

using namespace mk;
using mk::test::DovecotServer;

Q_DECLARE_METATYPE(mk::CopyResult)

namespace {

using Result = test::ProcessResult;

void startRestore(QProcess& p, const DovecotServer& target, const QString& address) {
    test::startMorrowkeep(p, target.hostAndPort(), {"--restore", address});
}

Result restore(const DovecotServer& target, const QString& address, const QByteArray& input = QByteArray()) {
    return test::runMorrowkeep(target.hostAndPort(), {"--restore", address}, input);
}

// Takes the snapshot of the source's folders with the copy job, into the current backup folder.
void takeSnapshot(const DovecotServer& source, const QStringList& folders, const QString& backups) {
    QVERIFY(QDir().mkpath(backups));
    QVERIFY(backup_locations::saveBackupLocations({backup_locations::makeBackupLocation(backups)}));
    SettingsStore::standard().setString(keys::BackUpFilePath, backups);
    paths::ensureDir(paths::documentsDir());
    CopyRequest request;
    request.host = source.hostAndPort();
    request.address = source.user();
    request.password = source.password();
    request.folders = folders;
    request.destination = std::make_shared<SnapshotTree>(backups, source.user());
    request.indexPath = SharedIndex::shared().storePath();
    CopyJob job(request);
    QSignalSpy finished(&job, &CopyJob::finished);
    job.start();
    QVERIFY(!finished.isEmpty() || finished.wait(60000));
    QVERIFY(finished.first().at(0).value<CopyResult>().complete());
}

// The settings as another process left them on disk.
SettingsStore& settingsOnDisk() {
    SettingsStore::resetStandard();
    return SettingsStore::standard();
}

// The Message-IDs a server folder holds, one entry per message.
QStringList idsIn(const DovecotServer& server, const QString& folder) {
    QObject context;
    auto session = test::sessionFor(server);
    auto [error, listing] =
        test::run<mail::MessageListing>(session->fetchMessagesByUIDOperation(folder), &context);
    QStringList ids;
    for (const mail::ImapMessage& m : listing.messages) ids << m.messageID;
    ids.sort();
    return ids;
}

}  // namespace

class RestoreHeadlessTest : public QObject {
    Q_OBJECT
  private slots:
    void restoresFromTheTerminal();
    void stoppedRestoreResumes_data();
    void stoppedRestoreResumes();
};

void RestoreHeadlessTest::restoresFromTheTerminal() {
    qRegisterMetaType<CopyResult>();
    test::TempHome home;
    DovecotServer source, target;
    source.seed("INBOX", {DovecotServer::message(1), DovecotServer::message(2, DovecotServer::Seen)});
    source.seed("[Gmail]/Sent Mail", {DovecotServer::message(3)});
    QVERIFY2(source.start() && target.start(), qPrintable(source.errorString() + target.errorString()));
    QVERIFY(test::trustTogether({source.caFile(), target.caFile()}, home.path() + "/test-cas.pem"));
    takeSnapshot(source, {"INBOX", "[Gmail]/Sent Mail"}, home.path() + "/Backups");
    if (QTest::currentTestFailed()) return;

    // Not listed: the password comes from standard input; a wrong one is refused.
    const QByteArray wrong = "not the password\n";
    Result refused = restore(target, source.user(), wrong);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains("morrowkeep: the restore of " + source.user().toUtf8() + " failed: "),
             refused.err.constData());
    QVERIFY(!refused.all().contains(wrong.trimmed()));

    Result first = restore(target, source.user(), source.password().toUtf8() + "\n");
    QVERIFY2(first.exitCode == 0, first.all().constData());
    QCOMPARE(first.out, "Restore of " + source.user().toUtf8() +
                            ": 3 of 3 messages: 3 uploaded, 0 already there, 0 failed.\n");
    QVERIFY2(first.err.isEmpty(), first.err.constData());
    QVERIFY(!first.all().contains(source.password().toUtf8()));

    // Listed: the secret store's password; everything is there already.
    QVERIFY(test::listAccount(source));
    Result again = restore(target, source.user());
    QVERIFY2(again.exitCode == 0, again.all().constData());
    QVERIFY2(again.all().contains("0 uploaded, 3 already there, 0 failed"), again.all().constData());

    // A file changed since it was saved is not uploaded, is named, and fails the restore.
    QDirIterator files(home.path() + "/Backups/SnapShot", {"*.eml"}, QDir::Files,
                       QDirIterator::Subdirectories);
    QVERIFY(files.hasNext());
    QFile damaged(files.next());
    QVERIFY(damaged.open(QIODevice::ReadWrite));
    QByteArray bytes = damaged.readAll();
    bytes[bytes.size() / 2] ^= 0x20;
    QVERIFY(damaged.seek(0) && damaged.write(bytes) == bytes.size());
    damaged.close();
    Result hurt = restore(target, source.user());
    QCOMPARE(hurt.exitCode, 1);
    QVERIFY2(hurt.err.contains("morrowkeep: damaged, not uploaded: " +
                               damaged.fileName().mid(home.path().size() + 9).toUtf8() + "\n"),
             hurt.err.constData());
    QVERIFY2(hurt.out.contains("1 failed (1 damaged)"), hurt.out.constData());

    // No snapshot for the address: nothing to restore is a failure.
    Result none = restore(target, "nobody@example.com", "x\n");
    QCOMPARE(none.exitCode, 1);
    QVERIFY2(none.err.startsWith("morrowkeep: There is no any backup available for restore into account\n"),
             none.err.constData());
}

void RestoreHeadlessTest::stoppedRestoreResumes_data() {
    QTest::addColumn<int>("signal");
    QTest::addRow("SIGTERM: stopped and recorded") << int(SIGTERM);
    QTest::addRow("SIGKILL: cut off, settled by the next start") << int(SIGKILL);
}

// A restore ended by a signal, or cut off without a chance to record
// anything, is resumed by the same command, and every message ends up in the
// account once. While it runs, a second restore is refused.
void RestoreHeadlessTest::stoppedRestoreResumes() {
    QFETCH(int, signal);
    qRegisterMetaType<CopyResult>();
    test::TempHome home;
    DovecotServer source, target;
    QList<DovecotServer::Message> messages;
    for (int n = 1; n <= 30; ++n) messages << DovecotServer::message(n, 0, 20 * 1024);
    source.seed("INBOX", messages);
    QVERIFY2(source.start() && target.start(), qPrintable(source.errorString() + target.errorString()));
    QVERIFY(test::trustTogether({source.caFile(), target.caFile()}, home.path() + "/test-cas.pem"));
    takeSnapshot(source, {"INBOX"}, home.path() + "/Backups");
    if (QTest::currentTestFailed()) return;
    QVERIFY(test::listAccount(source));

    QProcess first;
    startRestore(first, target, source.user());
    first.closeWriteChannel();
    // An upload has completed once the restore says which one runs; the
    // server then stalls, so the restore is surely still running.
    QVERIFY(QTest::qWaitFor([&] { return settingsOnDisk().objectForKey(keys::RunningRestore).isValid(); },
                            60000));
    target.pause();

    const Result second = restore(target, source.user());
    QCOMPARE(second.exitCode, 1);
    QVERIFY2(second.err.contains("A restore is already running; start this one when it has ended"),
             second.err.constData());
    QVERIFY(settingsOnDisk().boolForKey(keys::RestoreRunning));  // the refused one left it alone

    ::kill(pid_t(first.processId()), signal);
    const bool ended = first.waitForFinished(30000);
    target.resume();
    QVERIFY(ended);
    const QByteArray said = first.readAllStandardError() + first.readAllStandardOutput();
    if (signal == SIGKILL) {
        QCOMPARE(first.exitStatus(), QProcess::CrashExit);
        QVERIFY(settingsOnDisk().boolForKey(keys::RestoreRunning));  // nobody could clear it
    } else {
        QVERIFY2(first.exitStatus() == QProcess::NormalExit && first.exitCode() == 128 + signal,
                 said.constData());
        QVERIFY2(said.contains("\nmorrowkeep: Run the same command again to continue the restore.\n"),
                 said.constData());
        QVERIFY(settingsOnDisk().boolForKey(keys::Interrupted));
        QVERIFY(!settingsOnDisk().boolForKey(keys::RestoreRunning));
    }
    // What the stalled server had received whole it stores now, before the next look at the account.
    QVERIFY2(target.waitForSessionsToEnd(), qPrintable(target.log()));
    QVERIFY(idsIn(target, "INBOX").size() < messages.size());

    const Result again = restore(target, source.user());
    QVERIFY2(again.exitCode == 0, again.all().constData());
    QVERIFY2(again.out.contains("30 of 30 messages"), again.out.constData());
    QFile log(Logger::logFilePath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    QVERIFY2(logged.contains("Resumed restore of " + source.user().toUtf8()), logged.constData());
    if (signal == SIGKILL)
        QVERIFY(logged.contains("The restore of " + source.user().toUtf8() + " was cut off"));
    SettingsStore& settings = settingsOnDisk();
    QVERIFY(!settings.boolForKey(keys::RestoreRunning) && !settings.boolForKey(keys::Interrupted));

    QStringList expected;
    for (int n = 1; n <= messages.size(); ++n) expected << DovecotServer::messageId(n);
    expected.sort();
    QCOMPARE(idsIn(target, "INBOX"), expected);  // every message once
}

QTEST_GUILESS_MAIN(RestoreHeadlessTest)
#include "tst_restore_headless.moc"
