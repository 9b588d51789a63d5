// `morrowkeep --snapshot ADDRESS FOLDER` as a user runs it from a terminal,
// with the stored account list, the secret store and a private Dovecot.
#include <signal.h>

#include <QDirIterator>
#include <QProcess>
#include <QTest>

#include "core/AccountList.h"
#include "core/FolderList.h"
#include "core/MessageIndex.h"
#include "engine/FolderMetadata.h"
#include "tests/fixtures/DovecotServer.h"
#include "tests/fixtures/ListedAccount.h"
#include "tests/fixtures/MorrowkeepProcess.h"
#include "tests/fixtures/TempHome.h"

using namespace mk;
using mk::test::DovecotServer;

namespace {

using Result = test::ProcessResult;

// Each run gets the address of the test's own server, so callers list just the arguments a user
// would type.
Result morrowkeep(const DovecotServer& server, const QStringList& args) {
    return test::runMorrowkeep(server.hostAndPort(), args);
}

// Maps each file below `folder` to its bytes, keyed by the path relative to `folder`, so that one
// comparison checks places, names and contents together. Hidden files are listed too: a leftover
// whose name starts with a dot would show up as an extra entry.
QMap<QString, QByteArray> stored(const QString& folder) {
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (it.fileName() == folder_metadata::kFileName) continue;  // each folder's, beside its messages
        f.open(QIODevice::ReadOnly);
        // The + 1 drops the slash after the folder: below "/h/Backups", the file
        // "/h/Backups/SnapShot/x.eml" gets the key "SnapShot/x.eml".
        files.insert(f.fileName().mid(folder.size() + 1), f.readAll());
    }
    return files;
}

}  // namespace

class SnapshotHeadlessTest : public QObject {
    Q_OBJECT
  private slots:
    void snapshotOfOneFolder();
    void signalStopsTheSnapshotCleanly();
};

void SnapshotHeadlessTest::snapshotOfOneFolder() {
    test::TempHome home;
    DovecotServer server;
    server.seed("Work/Projects/2016", {DovecotServer::message(1), DovecotServer::message(2)});
    server.seed("INBOX", {DovecotServer::message(3)});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVERIFY(test::listAccount(server, {"INBOX", "Work/Projects/2016"}));
    const QString backups = home.path() + "/Backups";
    QVERIFY(QDir().mkpath(backups));

    // No backup folder: nothing is asked, the snapshot fails and says why.
    Result none = morrowkeep(server, {"--snapshot", server.user(), "Work/Projects/2016"});
    // This run has to come before `--set-backup-folder`, while the account is already listed, so
    // that the missing backup folder is the one thing that can stop it.
    QCOMPARE(none.exitCode, 1);
    QVERIFY2(none.err.startsWith("morrowkeep: Snapshot stopped: no backup folder is set"),
             none.err.constData());

    // Each run is a process of its own, so the folder set here reaches the next run only through
    // what was stored on disk.
    QCOMPARE(morrowkeep(server, {"--set-backup-folder", backups}).exitCode, 0);
    Result run = morrowkeep(server, {"--snapshot", server.user(), "Work/Projects/2016"});
    QVERIFY2(run.exitCode == 0, run.all().constData());
    // The progress line gives the full folder path, the closing line just its last part, "2016".
    QCOMPARE(
        run.out,
        QByteArray(
            "Work/Projects/2016: 2 of 2\nFinished snapshot of 2016: 2 new message(s), 0 already there\n"));
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    QVERIFY(!run.all().contains(server.password().toUtf8()));
    const QString tree = "SnapShot/" + server.user() + "/Work/Projects/2016/";
    // Comparing whole maps makes an extra file fail as much as a missing one. Message 3 was seeded
    // in INBOX and must not appear, since the run named the other folder.
    QCOMPARE(stored(backups),
             (QMap<QString, QByteArray>{
                 {tree + DovecotServer::messageId(1) + ".eml", DovecotServer::message(1).bytes},
                 {tree + DovecotServer::messageId(2) + ".eml", DovecotServer::message(2).bytes}}));

    // A folder the server does not have is a failure, with the server's reason.
    Result missing = morrowkeep(server, {"--snapshot", server.user(), "No/Such/Folder"});
    QCOMPARE(missing.exitCode, 1);
    QVERIFY2(missing.err.startsWith("morrowkeep: Snapshot of Folder failed: "), missing.err.constData());
}

// SIGINT stops a snapshot between messages: it ends failed with the
// signal's exit code, and each file in the tree is whole and recorded.
void SnapshotHeadlessTest::signalStopsTheSnapshotCleanly() {
    test::TempHome home;
    DovecotServer server;
    QList<DovecotServer::Message> messages;
    // The signal has to arrive while messages are still to come, hence as many as 120. If the run
    // got through them all first, the check of `files.size()` against `messages.size()` below
    // would fail.
    for (int n = 1; n <= 120; ++n) messages << DovecotServer::message(n, 0, 150 * 1024);
    server.seed("INBOX", messages);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVERIFY(test::listAccount(server, {"INBOX"}));
    const QString backups = home.path() + "/Backups";
    QVERIFY(QDir().mkpath(backups));
    QCOMPARE(morrowkeep(server, {"--set-backup-folder", backups}).exitCode, 0);

    QProcess snapshot;
    test::startMorrowkeep(snapshot, server.hostAndPort(), {"--snapshot", server.user(), "INBOX"});
    const QString folder = backups + "/SnapShot/" + server.user() + "/INBOX";
    // Gives 0 as long as the folder does not exist. Hidden files are left out here, so a temporary
    // file with a leading dot does not count as a stored message.
    auto emlCount = [&] { return QDir(folder).entryList({"*.eml"}, QDir::Files).size(); };
    // Waiting for ten stored messages puts the signal in the middle of the storing and not in the
    // start-up or login.
    QVERIFY(QTest::qWaitFor([&] { return emlCount() >= 10; }, 60000));
    ::kill(pid_t(snapshot.processId()), SIGINT);
    QVERIFY(snapshot.waitForFinished(30000));
    const QByteArray said = snapshot.readAllStandardError() + snapshot.readAllStandardOutput();
    // 130 is 128 + 2, the shell convention for a program ended by SIGINT (signal 2). `NormalExit`
    // shows that the process handled the signal and exited by itself; had the signal killed it,
    // QProcess would report a crash.
    QVERIFY2(snapshot.exitStatus() == QProcess::NormalExit && snapshot.exitCode() == 130, said.constData());
    QVERIFY2(said.contains("Snapshot stopped by SIGINT; every message stored so far is kept"),
             said.constData());
    QVERIFY2(said.contains("Snapshot of INBOX failed") && !said.contains("Finished snapshot"),
             said.constData());

    QString error;
    // The index is opened directly, after the process has ended, to see what the stopped run left
    // in it.
    const std::unique_ptr<MessageIndex> index =
        MessageIndex::open(home.dataHome() + "/Morrowkeep/Documents/Morrowkeep.sqlite", &error);
    QVERIFY2(index, qPrintable(error));
    const QMap<QString, QByteArray> files = stored(backups);
    // At least the ten files waited for, and fewer than the 120 seeded: proof that the run was cut
    // short.
    QVERIFY(files.size() >= 10 && files.size() < messages.size());
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString name = it.key().section('/', -1);
        QVERIFY2(!name.startsWith('.'), qPrintable(it.key()));  // no temporary file
        // The part of the name before the first dot is the message number. toInt() gives 0 for
        // anything that is no number, which the range check below refuses before `n` is used as an
        // index.
        const int n = name.section('.', 0, 0).toInt();
        QVERIFY2(n >= 1 && n <= messages.size() &&
                     QString::fromLatin1(DovecotServer::messageId(n) + ".eml") == name,
                 qPrintable(it.key()));
        // The messages were numbered from 1 but the list counts from 0, so message 7 is at
        // position 6. A file cut off halfway would differ here.
        QVERIFY2(it.value() == messages.at(n - 1).bytes, qPrintable(it.key()));
        // The index knows a file by its path relative to the backup folder, which is the key
        // stored() gives it.
        QVERIFY2(index->recordOfFile(server.user(), it.key()), qPrintable(it.key()));
    }
    // Stopped within the folder, the snapshot still describes every file it stored there.
    QString why;
    const std::optional<FolderMetadata> metadata = folder_metadata::read(folder, &why);
    QVERIFY2(metadata, qPrintable(why));
    QCOMPARE(metadata->folder, QStringLiteral("INBOX"));
    // stored() leaves the metadata file itself out, and the loop above showed the rest to be
    // messages, so both sides count messages alone.
    QCOMPARE(metadata->files.size(), files.size());
}

QTEST_GUILESS_MAIN(SnapshotHeadlessTest)
#include "tst_snapshot_headless.moc"
