// `morrowkeep --restore ADDRESS` as a user runs it from a terminal: the
// snapshot (taken by the copy job) goes back into an empty account.
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "core/AccountList.h"
#include "core/BackupLocations.h"
#include "core/MessageIndex.h"
#include "core/SettingsStore.h"
#include "engine/CopyJob.h"
#include "engine/SnapshotTree.h"
#include "platform/Paths.h"
#include "tests/fixtures/DovecotServer.h"
#include "tests/fixtures/TempHome.h"
#include "tests/fixtures/TestCertificates.h"

using namespace mk;
using mk::test::DovecotServer;

Q_DECLARE_METATYPE(mk::CopyResult)

namespace {

struct Result {
    int exitCode = -1;
    QByteArray err;
};

Result restore(const DovecotServer& target, const QString& address, const QByteArray& input = QByteArray()) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MORROWKEEP_IMAP_HOST", target.hostAndPort());
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("MORROWKEEP_TEST_BIN") + "/morrowkeep", {"--restore", address});
    p.write(input);
    p.closeWriteChannel();
    Result r;
    if (!p.waitForFinished(120000)) return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.err = p.readAllStandardError() + p.readAllStandardOutput();
    return r;
}

}  // namespace

class RestoreHeadlessTest : public QObject {
    Q_OBJECT
  private slots:
    void restoresFromTheTerminal();
};

void RestoreHeadlessTest::restoresFromTheTerminal() {
    qRegisterMetaType<CopyResult>();
    test::TempHome home;
    DovecotServer source, target;
    source.seed("INBOX", {DovecotServer::message(1), DovecotServer::message(2, DovecotServer::Seen)});
    source.seed("[Gmail]/Sent Mail", {DovecotServer::message(3)});
    QVERIFY2(source.start() && target.start(), qPrintable(source.errorString() + target.errorString()));
    QVERIFY(test::trustTogether({source.caFile(), target.caFile()}, home.path() + "/test-cas.pem"));
    const QString backups = home.path() + "/Backups";
    QVERIFY(QDir().mkpath(backups));
    QVERIFY(backup_locations::saveBackupLocations({backup_locations::makeBackupLocation(backups)}));
    SettingsStore::standard().setString("BackUpFilePath", backups);
    paths::ensureDir(paths::documentsDir());
    {
        CopyRequest request;
        request.host = source.hostAndPort();
        request.address = source.user();
        request.password = source.password();
        request.folders = QStringList{"INBOX", "[Gmail]/Sent Mail"};
        request.destination = std::make_shared<SnapshotTree>(backups, source.user());
        request.indexPath = CoreDataModel::sharedIntance().storePath();
        CopyJob job(request);
        QSignalSpy finished(&job, &CopyJob::finished);
        job.start();
        QVERIFY(!finished.isEmpty() || finished.wait(60000));
        QVERIFY(finished.first().at(0).value<CopyResult>().complete());
    }

    // Not listed: the password comes from standard input; a wrong one is refused.
    const QByteArray wrong = "not the password\n";
    Result refused = restore(target, source.user(), wrong);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains("Restore failed"), refused.err.constData());
    QVERIFY(!refused.err.contains(wrong.trimmed()));

    Result first = restore(target, source.user(), source.password().toUtf8() + "\n");
    QVERIFY2(first.exitCode == 0, first.err.constData());
    QVERIFY2(first.err.contains("3 of 3 messages: 3 uploaded, 0 already there, 0 failed"),
             first.err.constData());
    QVERIFY(first.err.contains("Finished restore..."));
    QVERIFY(!first.err.contains(source.password().toUtf8()));

    // Listed: the secret store's password; everything is there already.
    QVERIFY(account_list::writeArrayToPlist({{source.user(), true, source.password(), QString()}}).written);
    Result again = restore(target, source.user());
    QVERIFY2(again.exitCode == 0, again.err.constData());
    QVERIFY2(again.err.contains("0 uploaded, 3 already there, 0 failed"), again.err.constData());

    // No snapshot for the address: nothing to restore is a failure.
    Result none = restore(target, "nobody@example.com", "x\n");
    QCOMPARE(none.exitCode, 1);
    QVERIFY2(none.err.contains("There is no any backup available for restore into account"),
             none.err.constData());
}

QTEST_GUILESS_MAIN(RestoreHeadlessTest)
#include "tst_restore_headless.moc"
