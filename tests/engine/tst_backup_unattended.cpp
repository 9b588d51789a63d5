// Runs nobody watches (the schedule, the command line) and the index the
// backup keeps: every way they can fail ends the run as failed, with its
// reason, and never with a dialog or a lost record.
#include <sqlite3.h>
#include <sys/file.h>

#include <QCoreApplication>
#include <QFileInfo>

#include "core/Names.h"
#include "platform/Paths.h"
#include "tests/engine/BackupHarness.h"

using namespace mk;
using mk::test::BackupHarness;
using mk::test::DovecotServer;
using mk::test::sql;
using mk::test::storePath;

namespace {
const QString kUnsuccessful = QStringLiteral("Last backup was unsuccessful, try again!");
}  // namespace

// Each case seeds the server, starts the harness, then disturbs one thing and calls `backUp()`.
// The disturbance comes after `start()`, so the run meets an otherwise working setup and its
// outcome can be put down to that one change.
class BackupUnattendedTest : public QObject {
    Q_OBJECT
  private slots:
    void failsWithItsReasonAndNoDialog_data();
    void failsWithItsReasonAndNoDialog();
    void indexThatCannotBeUsedIsLeftAlone_data();
    void indexThatCannotBeUsedIsLeftAlone();
    void filesWithoutRecordsGetThemBack();
    void missingFolderListTakesTheServersFolders();
};

void BackupUnattendedTest::failsWithItsReasonAndNoDialog_data() {
    // `setup` is a keyword matched by the `if` chain in the test, not a value passed to the run. A
    // misspelt one disturbs nothing, so the backup would succeed and the test would fail at
    // `!h.backUp()`.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("reason");
    QTest::addRow("no account") << "no account"
                                << "there is no account to back up";
    QTest::addRow("no backup folder") << "no folder"
                                      << "no backup folder is set";
    QTest::addRow("backup folder unavailable") << "folder gone"
                                               << "is unavailable";
    QTest::addRow("sign-in refused") << "wrong password"
                                     << "The server refused the sign-in";
    QTest::addRow("another backup running") << "locked"
                                            << "A backup is already running";
}

void BackupUnattendedTest::failsWithItsReasonAndNoDialog() {
    QFETCH(QString, setup);
    QFETCH(QString, reason);
    BackupHarness h;
    h.trigger = BackupTrigger::Unattended;
    h.server.seed("INBOX", {DovecotServer::message(1)});
    QVERIFY(h.start({"INBOX"}));
    // Turned on because the test later expects the failure text among the notifier's texts.
    SettingsStore::standard().setInteger(mk::keys::NotificationEnabled, 1);
    int held = -1;
    if (setup == "no account") h.accounts.clear();
    if (setup == "no folder") QVERIFY(QFile::remove(backup_locations::filePath()));
    // The stored setting still names the folder, which separates this case from the one where no
    // folder is set.
    if (setup == "folder gone") QVERIFY(QDir(h.backupFolder()).removeRecursively());
    // Alters the harness's copy after the server has started with the old password, so the two no
    // longer match.
    if (setup == "wrong password") h.accounts[0].password = "changed since";
    if (setup == "locked") {
        // Another process's backup holds the lock (flock locks belong to the open file).
        QVERIFY(paths::ensureDir(paths::applicationSupportDir()));
        // `open` creates the file but not its parent, hence the directory first.
        held = ::open(QFile::encodeName(paths::applicationSupportDir() + "/backup.lock").constData(),
                      O_RDWR | O_CREAT, 0600);
        // LOCK_NB makes a lock that is already taken fail here at once instead of hanging the
        // test.
        QVERIFY(held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0);
    }

    QVERIFY(!h.backUp());
    // Closing the only descriptor releases the lock; -1 means this row took none.
    if (held >= 0) ::close(held);
    QVERIFY2(h.presenter.shown.isEmpty(), qPrintable(h.presenter.shown.value(0).messageText));
    QVERIFY2(h.run->lastFailure().contains(reason), qPrintable(h.run->lastFailure()));
    QVERIFY(!h.run->isRunning());
    QVERIFY(h.files().isEmpty());
    if (setup == "folder gone") QVERIFY(!QFileInfo::exists(h.backupFolder()));  // not made anew in its place
    QVERIFY(h.notifier.texts.last().startsWith("Backup failed: "));
    if (setup == "locked") {
        // The backup that holds the lock is the last one; its outcome stays.
        QVERIFY(!SettingsStore::standard().objectForKey(mk::keys::LastBackUpTime).isValid());
        QCOMPARE(h.command, QStringLiteral("Make backup now"));
    } else if (setup != "no account") {
        // The remaining failures put the fixed sentence where the time of the last backup would
        // stand, both in the status and in the settings. "no account" enters neither branch, so
        // just the shared checks apply to it.
        QCOMPARE(h.status, kUnsuccessful);
        QCOMPARE(SettingsStore::standard().stringForKey(mk::keys::LastBackUpTime), kUnsuccessful);
        QCOMPARE(h.command, QStringLiteral("Make backup now"));
    }
    // Separates a start turned away by a running backup from a run that failed by itself: true for
    // "locked", false for the other rows.
    QCOMPARE(h.run->lastStartFoundBackupRunning(), setup == "locked");
}

void BackupUnattendedTest::indexThatCannotBeUsedIsLeftAlone_data() {
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<QString>("reason");
    QTest::addRow("newer version") << QByteArray("newer") << "newer version";
    QTest::addRow("locked by another writer") << QByteArray("locked") << "could not be saved";
}

void BackupUnattendedTest::indexThatCannotBeUsedIsLeftAlone() {
    QFETCH(QByteArray, setup);
    QFETCH(QString, reason);
    BackupHarness h;
    h.trigger = BackupTrigger::Unattended;
    h.server.seed("INBOX", {DovecotServer::message(1), DovecotServer::message(2)});
    QVERIFY(h.start({"INBOX"}));
    // SQLite creates a missing database file but not a missing directory.
    QVERIFY(paths::ensureDir(paths::documentsDir()));
    sqlite3* holder = nullptr;
    if (setup == "newer") {
        // `user_version` is a number SQLite stores in the file for the application's own use; 99
        // plays an index written by a later version.
        QCOMPARE(sql(storePath(), "CREATE TABLE FolderInfo(x); PRAGMA user_version = 99;"), SQLITE_OK);
    } else {
        // Another process writes the index for longer than the run waits.
        QVERIFY(MessageIndex::open(storePath(), nullptr));
        // The index opened above is a temporary and is closed again by now, so this connection is
        // the one that holds the file while the backup runs.
        sqlite3_open(QFile::encodeName(storePath()).constData(), &holder);
        QCOMPARE(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // Read after the setup, so the comparison covers just what the run does. `before` must stay
    // open while `holder` has its transaction: on POSIX systems, closing any descriptor of a file
    // drops the process's fcntl locks on it, which SQLite uses by default there.
    QFile before(storePath());
    QVERIFY(before.open(QIODevice::ReadOnly));
    const QByteArray bytes = before.readAll();

    QVERIFY(!h.backUp());
    // Null in the "newer" case. The transaction wrote nothing, so rolling it back leaves the bytes
    // to be compared as they were.
    if (holder) {
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
    }
    QVERIFY2(h.run->lastFailure().contains(reason), qPrintable(h.run->lastFailure()));
    QCOMPARE(h.status, kUnsuccessful);
    QFile after(storePath());
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), bytes);  // never overwritten
}

// Backs up three messages, deletes all records but that of uid 2 along with the folder state, and
// runs again. The shared index is reset before the deletion, so the next run opens the store anew
// and doesn't work from what the first run left in memory.
void BackupUnattendedTest::filesWithoutRecordsGetThemBack() {
    BackupHarness h;
    h.server.seed("INBOX", {DovecotServer::message(1), DovecotServer::message(2), DovecotServer::message(3)});
    QVERIFY(h.start({"INBOX"}));
    QVERIFY(h.backUp());
    QCOMPARE(h.indexed(), 3);
    // As after a stop between a file's rename and its record.
    SharedIndex::resetSharedInstance();
    // Such a stop leaves the folder's state unsaved too: it is saved after the folder's records.
    QCOMPARE(sql(storePath(), "DELETE FROM FolderInfo WHERE uid != 2; DELETE FROM FolderState"), SQLITE_OK);
    // Listed before the second run: an equal list afterwards shows that the files were matched to
    // their messages, not written again under other names.
    const QStringList files = h.files();
    QVERIFY(h.backUp());
    QCOMPARE(h.files(), files);
    QCOMPARE(h.indexed(), 3);
    // The total of 3 would also fit one message recorded twice and another not at all, so each id
    // is counted.
    for (int n : {1, 2, 3})
        QCOMPARE(SharedIndex::shared().pendingRecords()->fetchFolderInfos(DovecotServer::messageId(n)).size(),
                 1);
    // And they stay single.
    QVERIFY(h.backUp());
    QCOMPARE(h.indexed(), 3);
}

void BackupUnattendedTest::missingFolderListTakesTheServersFolders() {
    BackupHarness h;
    h.server.seed("INBOX", {DovecotServer::message(1)});
    h.server.seed("Work/Projects/2016", {DovecotServer::message(2)});
    QVERIFY(h.start({}));
    // Removes the account's entry altogether, which differs from an entry holding an empty list.
    h.folders.clear();  // no stored list for the account
    QVERIFY(h.backUp());
    // Two files mean that the nested folder was found as well as INBOX, though neither was named
    // to the run.
    QCOMPARE(h.files().size(), 2);
    QCOMPARE(h.indexed(), 2);
}

int main(int argc, char** argv) {
    // Set before the application object is built, since that is when the environment's locale is
    // adopted.
    qputenv("LC_ALL", "C");
    QCoreApplication app(argc, argv);
    BackupUnattendedTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_backup_unattended.moc"
