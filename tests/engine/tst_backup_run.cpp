// The backup run end to end against a private Dovecot: what it writes, what
// it indexes, what it shows, and how it fails.
#include <time.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "core/Logger.h"
#include "core/Names.h"
#include "tests/engine/BackupHarness.h"

using namespace mk;
using mk::test::BackupHarness;
using mk::test::DovecotServer;
using mk::test::rawMessage;

namespace {
const QString kUnsuccessful = QStringLiteral("Last backup was unsuccessful, try again!");

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

class BackupRunTest : public QObject {
    Q_OBJECT
  private slots:
    void foldersInEitherOrder_data();
    void foldersInEitherOrder();
    void secondRunWritesAndIndexesNothing();
    void sameMessageInTwoFoldersStoredOnceUnderTheFirst_data();
    void sameMessageInTwoFoldersStoredOnceUnderTheFirst();
    void equalMessageIds();
    void deletedFileIsStoredAgain();
    void datesFollowTheLocalTimeZone();
    void hostileMessageIdsStayInsideTheTree();
    void accountsPassedOver();
    void noBackupFolderAsksForOne();
    void folderGoneFromTheServerIsPassedOver();
    void downloadErrorEndsAsFailed();
    void cancelQuestion();
    void notifications_data();
    void notifications();
};

void BackupRunTest::foldersInEitherOrder_data() {
    QTest::addColumn<QStringList>("order");
    QTest::addRow("messages first") << QStringList{"INBOX", "Work"};
    QTest::addRow("empty first") << QStringList{"Work", "INBOX"};
}

void BackupRunTest::foldersInEitherOrder() {
    QFETCH(QStringList, order);
    BackupHarness h;
    h.server.seed("INBOX", {DovecotServer::message(1, DovecotServer::Seen), DovecotServer::message(2),
                            DovecotServer::message(3, DovecotServer::Flagged)});
    h.server.createFolder("Work");
    QVERIFY2(h.start(order), qPrintable(h.server.errorString()));

    QVERIFY(h.backUp());
    QCOMPARE(h.files().size(), 3);
    QCOMPARE(h.files().first(),
             "Morrowkeep/" + h.server.user() + "/2016/05/20160502-1.seed@morrowkeep.test.eml");
    // The bytes are the server's, unchanged.
    QCOMPARE(readFile(h.accountRoot() + "/2016/05/20160502-1.seed@morrowkeep.test.eml"),
             DovecotServer::message(1).bytes);
    QCOMPARE(h.indexed(), 3);
    const QList<FolderInfo> info =
        SharedIndex::shared().pendingRecords()->fetchFolderInfos("3.seed@morrowkeep.test");
    QCOMPARE(info.size(), 1);
    QCOMPARE(info[0].account, h.server.user());
    QCOMPARE(info[0].folderName, QStringLiteral("INBOX"));
    QCOMPARE(info[0].messageFlag, qint64(DovecotServer::Flagged));

    // What the status menu, the toolbar and the accounts pane were told.
    QCOMPARE(h.actions("ToolBarStatusChnage"), (QStringList{"start", "stop"}));
    QCOMPARE(h.actions("ToolBarEnableChange").first(), QStringLiteral("disable"));
    QCOMPARE(h.actions("ToolBarEnableChange").last(), QStringLiteral("enable"));
    QCOMPARE(h.actions("BackupStatusChange"), QStringList{"Processing 3 messages in Folder: INBOX"});
    QVERIFY(!h.events["TranactionLogUpdated"].isEmpty());
    // The day and the locale's time, minutes padded ("Last backup: Dec 15 19:08").
    QVERIFY2(QRegularExpression("^Last backup: \\S+ \\d\\d \\d{1,2}[:.]\\d\\d").match(h.status).hasMatch(),
             qPrintable(h.status));
    QVERIFY(h.statusOn);
    QCOMPARE(h.command, QStringLiteral("Make backup now"));
    QCOMPARE(SettingsStore::standard().stringForKey(mk::keys::LastBackUpTime), h.status);
    QCOMPARE(SettingsStore::standard().integerForKey(mk::keys::BackUpStatus), 1);
}

void BackupRunTest::secondRunWritesAndIndexesNothing() {
    BackupHarness h;
    h.server.seed("INBOX", {DovecotServer::message(1), DovecotServer::message(2)});
    QVERIFY(h.start({"INBOX"}));
    QVERIFY(h.backUp());
    const QString file = h.accountRoot() + "/2016/05/20160503-2.seed@morrowkeep.test.eml";
    // An old modification time shows any rewrite, however soon it comes.
    const QDateTime written = QDateTime::fromSecsSinceEpoch(1000000000);
    {
        QFile stored(file);
        QVERIFY(stored.open(QIODevice::ReadWrite) &&
                stored.setFileTime(written, QFileDevice::FileModificationTime));
    }
    h.events.clear();
    QVERIFY(h.backUp());
    QCOMPARE(h.files().size(), 2);
    QCOMPARE(QFileInfo(file).lastModified(), written);
    QCOMPARE(h.indexed(), 2);
    // Nothing changed on the server, so nothing was listed and there is no progress to show.
    QCOMPARE(h.actions("BackupStatusChange"), QStringList{});
    QVERIFY(h.status.startsWith("Last backup:"));
}

// One file for a message in two folders, recorded under the first folder
// copied: the stored order, but Gmail's All Mail (which shows every message
// again) last, so a message is recorded in the folder it was delivered to.
void BackupRunTest::sameMessageInTwoFoldersStoredOnceUnderTheFirst_data() {
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("recordedIn");
    QTest::addRow("two labels") << QStringList{"Work", "INBOX"} << "Work";
    QTest::addRow("All Mail stored first") << QStringList{"[Gmail]/All Mail", "INBOX"} << "INBOX";
}

void BackupRunTest::sameMessageInTwoFoldersStoredOnceUnderTheFirst() {
    QFETCH(QStringList, folders);
    QFETCH(QString, recordedIn);
    BackupHarness h;
    DovecotServer::Message message = DovecotServer::message(7);
    message.internalDate = QDateTime(QDate(2016, 5, 10), QTime(12, 0), Qt::UTC);  // one message: one time
    for (const QString& folder : folders) h.server.seed(folder, {message});
    QVERIFY(h.start(folders));
    QVERIFY(h.backUp());
    QCOMPARE(h.files().size(), 1);
    QCOMPARE(h.run->lastRun().stored, qint64(1));
    const QList<FolderInfo> info =
        SharedIndex::shared().pendingRecords()->fetchFolderInfos("7.seed@morrowkeep.test");
    QCOMPARE(info.size(), 1);
    QCOMPARE(info[0].folderName, recordedIn);
}

void BackupRunTest::equalMessageIds() {
    BackupHarness h;
    h.server.seed("INBOX", {rawMessage("<same@x>", "Tue, 03 May 2016 09:00:00 +0000", "first\r\n"),
                            rawMessage("<same@x>", "Tue, 03 May 2016 11:00:00 +0000", "second\r\n"),
                            rawMessage("<same@x>", "Wed, 04 May 2016 11:00:00 +0000", "third\r\n")});
    QVERIFY(h.start({"INBOX"}));
    QVERIFY(h.backUp());
    const QString dir = "Morrowkeep/" + h.server.user() + "/2016/05/";
    // Same Message-ID and day, other bytes: the second message gets the name with a digest of its bytes
    // added.
    const QStringList files = h.files();
    QCOMPARE(files.size(), 3);
    QVERIFY2(QRegularExpression("^" + QRegularExpression::escape(dir) + "20160503-same@x-[0-9a-f]{8}\\.eml$")
                 .match(files[0])
                 .hasMatch(),
             qPrintable(files[0]));
    QCOMPARE(files[1], dir + "20160503-same@x.eml");
    QCOMPARE(files[2], dir + "20160504-same@x.eml");
    QVERIFY(readFile(h.backupFolder() + "/" + files[1]).endsWith("first\r\n"));
    QVERIFY(readFile(h.backupFolder() + "/" + files[0]).endsWith("second\r\n"));
    QCOMPARE(h.indexed(), 3);

    // A second run finds all three in place from the listing alone.
    const QDateTime written = QFileInfo(h.backupFolder() + "/" + files[0]).lastModified();
    QVERIFY(h.backUp());
    QCOMPARE(h.files(), files);
    QCOMPARE(QFileInfo(h.backupFolder() + "/" + files[0]).lastModified(), written);
    QCOMPARE(h.indexed(), 3);
}

void BackupRunTest::deletedFileIsStoredAgain() {
    BackupHarness h;
    h.server.seed("INBOX", {DovecotServer::message(1), DovecotServer::message(2)});
    QVERIFY(h.start({"INBOX"}));
    QVERIFY(h.backUp());
    const QString file = h.accountRoot() + "/2016/05/20160502-1.seed@morrowkeep.test.eml";
    QVERIFY(QFile::remove(file));
    // Found again by the run that lists the folder whole (every few days, set here to every run).
    SettingsStore::standard().setInteger(mk::keys::FullListingDays, 0);
    QVERIFY(h.backUp());
    QCOMPARE(readFile(file), DovecotServer::message(1).bytes);
    // The stored file keeps one record, brought up to date.
    QCOMPARE(SharedIndex::shared().pendingRecords()->fetchFolderInfos("1.seed@morrowkeep.test").size(), 1);
    QCOMPARE(h.indexed(), 2);
}

void BackupRunTest::datesFollowTheLocalTimeZone() {
    // TZ is XST5 (five hours behind UTC): 1 June 02:00 UTC is 31 May here.
    BackupHarness h;
    h.server.seed("INBOX", {rawMessage("<tz@x>", "Wed, 01 Jun 2016 02:00:00 +0000"),
                            rawMessage("<nodate@x>", QByteArray(), "Hi\r\n",
                                       QDateTime(QDate(2015, 12, 31), QTime(23, 0), Qt::UTC))});
    QVERIFY(h.start({"INBOX"}));
    QVERIFY(h.backUp());
    const QString dir = "Morrowkeep/" + h.server.user() + "/";
    // Without a Date header the day the server received it is used.
    QCOMPARE(h.files(),
             (QStringList{dir + "2015/12/20151231-nodate@x.eml", dir + "2016/05/20160531-tz@x.eml"}));
}

void BackupRunTest::hostileMessageIdsStayInsideTheTree() {
    BackupHarness h;
    const QByteArray date = "Tue, 03 May 2016 09:00:00 +0000";
    h.server.seed("INBOX", {rawMessage("<../../../../escape@x>", date), rawMessage("<.hidden@x>", date),
                            rawMessage("<a/b@x>", date), rawMessage("<a_b@x>", date),
                            rawMessage(QByteArray(), date, "no id at all\r\n")});
    QVERIFY(h.start({"INBOX"}));
    QVERIFY(h.backUp());
    const QStringList files = h.files();
    QCOMPARE(files.size(), 5);
    for (const QString& f : files) {
        QVERIFY2(f.startsWith("Morrowkeep/" + h.server.user() + "/2016/05/20160503-"), qPrintable(f));
        QVERIFY2(!QFileInfo(f).fileName().mid(9).startsWith('.'), qPrintable(f));
        QVERIFY(f.endsWith(".eml"));
    }
    QVERIFY(!QFile::exists(h.home.path() + "/escape@x.eml"));
    // Run again: the same names are found, nothing new is written.
    QVERIFY(h.backUp());
    QCOMPARE(h.files(), files);
    QCOMPARE(h.indexed(), 5);
}

void BackupRunTest::accountsPassedOver() {
    BackupHarness h;
    h.server.seed("INBOX", {DovecotServer::message(1)});
    QVERIFY(h.start({"INBOX"}));
    h.accounts.prepend({"off@example.com", "x", false});
    QVERIFY(h.backUp());
    QCOMPARE(h.presenter.shown.size(), 1);
    QCOMPARE(h.presenter.shown[0].messageText, QStringLiteral("Backup Error"));
    // It names the account and why it was passed over, not a refusal the server never gave.
    QVERIFY(h.presenter.shown[0].informativeText.startsWith(
        "off@example.com was not backed up: its last sign-in check failed"));
    QCOMPARE(h.actions("BackupStatusChange").first(), kUnsuccessful);
    QCOMPARE(h.files().size(), 1);
    QVERIFY(h.status.startsWith("Last backup:"));

    // The last account passed over: the run still ends and everything returns to its start state.
    h.accounts = {{h.server.user(), h.server.password(), true}, {"off@example.com", "x", false}};
    h.events.clear();
    QVERIFY(!h.backUp());
    QCOMPARE(h.status, kUnsuccessful);
    QCOMPARE(h.command, QStringLiteral("Make backup now"));
    QVERIFY(h.commandEnabled);
    QCOMPARE(h.actions("ToolBarStatusChnage").last(), QStringLiteral("stop"));
    QCOMPARE(h.actions("ToolBarEnableChange").last(), QStringLiteral("enable"));
    QVERIFY(!h.run->isRunning());

    // An account without folders is passed over quietly.
    h.folders[h.server.user()] = {};
    h.accounts = {{h.server.user(), h.server.password(), true}};
    h.presenter.shown.clear();
    QVERIFY(h.backUp());
    QVERIFY(h.presenter.shown.isEmpty());

    // No account at all: one alert, no run.
    h.accounts.clear();
    QVERIFY(!h.backUp());
    QCOMPARE(h.presenter.shown.last().messageText, QStringLiteral("You must add an account for backup "));
    QCOMPARE(h.presenter.shown.last().informativeText, QStringLiteral("No account has been added."));
}

void BackupRunTest::noBackupFolderAsksForOne() {
    BackupHarness h;
    h.server.seed("INBOX", {DovecotServer::message(1)});
    QVERIFY(h.start({"INBOX"}));
    QFile::remove(backup_locations::filePath());
    SettingsStore::standard().removeObjectForKey(mk::keys::BackUpFilePath);
    const QString chosen = h.home.path() + "/Chosen";
    QVERIFY(QDir().mkpath(chosen));

    // Refused: the run ends as failed and nothing is stored.
    h.presenter.answer(1001);
    QVERIFY(!h.backUp());
    QCOMPARE(h.presenter.shown.last().messageText, QStringLiteral("You must set backup folder "));
    QCOMPARE(h.presenter.shown.last().buttons, (QStringList{"OK", "Cancel"}));
    QCOMPARE(h.status, kUnsuccessful);
    QVERIFY(backup_locations::getSavedBookmarkForSnapshot().isEmpty());

    h.presenter.answer(1000);
    h.presenter.folders.enqueue(chosen);
    QVERIFY(h.backUp());
    QCOMPARE(backup_locations::getSavedBookmarkForSnapshot().size(), 1);
    QCOMPARE(SettingsStore::standard().stringForKey(mk::keys::BackUpFilePath), chosen);
    QCOMPARE(h.events["BookMarkSave"].size(), 1);
    QVERIFY(QFile::exists(chosen + "/Morrowkeep/" + h.server.user() +
                          "/2016/05/20160502-1.seed@morrowkeep.test.eml"));
}

// A folder of the stored list that the server no longer has is not a
// failure: the rest is backed up and the run ends well, saying so. (A folder
// the server lists but refuses to list the messages of fails the run: see
// the backup fault tests.)
void BackupRunTest::folderGoneFromTheServerIsPassedOver() {
    BackupHarness h;
    h.server.seed("INBOX", {DovecotServer::message(1)});
    QVERIFY(h.start({"Gone", "INBOX"}));
    h.notifier.texts.clear();
    SettingsStore::standard().setInteger(mk::keys::NotificationEnabled, 1);
    QVERIFY2(h.backUp(), qPrintable(h.run->lastFailure()));
    QCOMPARE(h.files().size(), 1);
    QVERIFY(h.status.startsWith("Last backup:"));
    QVERIFY(h.statusOn);
    QCOMPARE(h.run->lastRun().notes,
             QStringList{"Gone: " + h.server.user() + " Gone is no longer on the server; its 0 files stay"});
    QVERIFY(h.notifier.texts.contains("Backup successful"));
    QCOMPARE(h.command, QStringLiteral("Make backup now"));
    // The stored list keeps it, marked: the next run says nothing more of it.
    QVERIFY(!h.folders.value(h.server.user()).contains("Gone"));
    QVERIFY(h.backUp());
    QVERIFY(h.run->lastRun().notes.isEmpty());
}

void BackupRunTest::downloadErrorEndsAsFailed() {
    BackupHarness h;
    h.server.seed("INBOX", {DovecotServer::message(1), DovecotServer::message(2)});
    QVERIFY(h.start({"INBOX"}));
    SettingsStore::standard().setInteger(mk::keys::NotificationEnabled, 1);
    // "Backup started" is announced between the listing and the downloads.
    h.notifier.onDeliver = [&](const QString& text) {
        if (text == "Backup started") h.server.stop();
    };
    QVERIFY(!h.backUp());
    // A lost connection is not the IMAP refusal of the "Backup Error" alert: its own cause is kept.
    QVERIFY(h.presenter.shown.isEmpty());
    // Tried again, in vain: the cause is the connection's.
    QVERIFY2(h.run->lastFailure().contains("connect"), qPrintable(h.run->lastFailure()));
    QVERIFY(h.files().isEmpty());
    QCOMPARE(h.status, kUnsuccessful);
    QCOMPARE(SettingsStore::standard().stringForKey(mk::keys::LastBackUpTime), kUnsuccessful);
    QCOMPARE(h.actions("ToolBarEnableChange").last(), QStringLiteral("enable"));
}

void BackupRunTest::cancelQuestion() {
    BackupHarness h;
    h.server.seed("INBOX", {DovecotServer::message(1), DovecotServer::message(2), DovecotServer::message(3)});
    QVERIFY(h.start({"INBOX"}));

    // "Cancel" keeps the run going; it ends normally.
    bool asked = false;
    QObject::connect(h.run.get(), &BackupController::status, &h.listener, [&](const RunStatus& s) {
        if (asked || s.phase != RunPhase::FolderStarted) return;
        asked = true;
        h.presenter.answer(1001);
        h.run->getBackUpNow();
    });
    QVERIFY(h.backUp());
    QVERIFY(asked);
    QCOMPARE(h.presenter.shown.last().messageText, QStringLiteral("Cancel the backup?"));
    QCOMPARE(h.presenter.shown.last().informativeText,
             QStringLiteral("Are you sure you want to cancel the backup?"));
    QCOMPARE(h.presenter.shown.last().buttons, (QStringList{"Yes", "Cancel"}));
    QCOMPARE(h.files().size(), 3);

    // "Yes": "Cancel backup..." disabled and "Cancelling backup..." until the delayed finish.
    BackupHarness c;
    c.server.seed("INBOX", {DovecotServer::message(1), DovecotServer::message(2), DovecotServer::message(3)});
    QVERIFY(c.start({"INBOX"}));
    QString commandDuring, statusDuring;
    QStringList filesAtCancel;
    bool enabledDuring = true;
    bool confirmed = false;
    QObject::connect(c.run.get(), &BackupController::status, &c.listener, [&](const RunStatus& s) {
        if (confirmed || s.phase != RunPhase::FolderStarted) return;
        confirmed = true;
        c.presenter.answer(1000);
        c.run->getBackUpNow();
        filesAtCancel = c.files();
        commandDuring = c.command;
        statusDuring = c.status;
        enabledDuring = c.commandEnabled;
        c.run->getBackUpNow();  // a start request while cancelling changes nothing
    });
    QVERIFY(!c.backUp());
    QCOMPARE(commandDuring, QStringLiteral("Cancel backup..."));
    QCOMPARE(statusDuring, QStringLiteral("Cancelling backup..."));
    QVERIFY(!enabledDuring);
    QCOMPARE(c.actions("ToolBarStatusChnage"), (QStringList{"start", "stop"}));
    QCOMPARE(c.status, kUnsuccessful);
    QCOMPARE(c.command, QStringLiteral("Make backup now"));
    QVERIFY(c.commandEnabled);
    QCOMPARE(SettingsStore::standard().stringForKey(mk::keys::LastBackUpTime), kUnsuccessful);
    QCOMPARE(SettingsStore::standard().integerForKey(mk::keys::BackUpStatus), 0);
    QCOMPARE(c.files(), filesAtCancel);  // nothing after the cancel, and no partial file
    QCOMPARE(c.presenter.shown.size(), 1);
}

void BackupRunTest::notifications_data() {
    QTest::addColumn<int>("enabled");
    QTest::addRow("on") << 1;
    QTest::addRow("off") << 0;
}

void BackupRunTest::notifications() {
    QFETCH(int, enabled);
    BackupHarness h;
    h.server.addUser("bob@example.com", "bob's password");
    h.server.seed("INBOX", {DovecotServer::message(1)});
    h.server.seed("INBOX", {DovecotServer::message(2)}, "bob@example.com");
    QVERIFY(h.start({"INBOX"}));
    h.accounts.append({"bob@example.com", "bob's password", true});
    h.folders["bob@example.com"] = {"INBOX"};
    SettingsStore::standard().setInteger(mk::keys::NotificationEnabled, enabled);
    QVERIFY(h.backUp());
    QCOMPARE(h.files().size(), 2);
    if (enabled) {
        QCOMPARE(h.notifier.texts, (QStringList{"Backup started", "Backup started", "Backup successful"}));
        QCOMPARE(h.notifier.titles.first(), QStringLiteral("Morrowkeep"));
        QCOMPARE(h.actions("BackupStatusChange").last(), QStringLiteral("Backup successful"));
    } else {
        QVERIFY(h.notifier.texts.isEmpty());
        QCOMPARE(h.actions("BackupStatusChange").last(),
                 QStringLiteral("Processing 1 messages in Folder: INBOX"));
    }
}

int main(int argc, char** argv) {
    // Dates are filed in the user's zone; this one is five hours behind UTC, with no data files needed.
    qputenv("TZ", "XST5");
    tzset();
    qputenv("LC_ALL", "C");
    QCoreApplication app(argc, argv);
    BackupRunTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_backup_run.moc"
