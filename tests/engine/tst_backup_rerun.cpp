// Re-runs cost what changed: an unchanged folder costs one STATUS and no
// listing, a grown folder lists only its new messages, a rebuilt folder (a
// new UIDVALIDITY) is listed whole, files removed from the backup folder by
// hand make the next run list every folder whole; Gmail's ids and labels go
// into the index, and Gmail's daily limit interrupts a run that the next one
// completes.
#include <sys/stat.h>

#include <QCoreApplication>
#include <QScopeGuard>
#include <algorithm>

#include "core/FolderList.h"
#include "core/Names.h"
#include "engine/FolderTree.h"
#include "engine/RunReport.h"
#include "engine/StatusTexts.h"
#include "engine/StoredLists.h"
#include "mail/CommandCounters.h"
#include "tests/engine/BackupHarness.h"
#include "tests/fixtures/ScriptedImapServer.h"

using namespace mk;
using mk::test::BackupHarness;
using mk::test::DovecotServer;
using mk::test::ScriptedImapServer;
using Scripted = mk::test::BackupHarnessWith<ScriptedImapServer>;
using Fault = ScriptedImapServer::FetchFault;

namespace {

// What the mail layer sent during one backup.
struct Sent {
    quint64 status = 0, examine = 0, listingFetches = 0, listed = 0, contentFetches = 0, flagFetches = 0,
            signIns = 0;
};

template <class Harness>
Sent backUpCounting(Harness& h, bool* succeeded) {
    const mail::CommandCounts before = mail::commandCounts();
    *succeeded = h.backUp();
    const mail::CommandCounts after = mail::commandCounts();
    return {after.status - before.status,
            after.examine - before.examine,
            after.listingFetches - before.listingFetches,
            after.listedMessages - before.listedMessages,
            after.contentFetches - before.contentFetches,
            after.flagFetches - before.flagFetches,
            after.signIns - before.signIns};
}

// The stored folder list's file: its inode changes with every (atomic) write.
ino_t inodeOfFolderList() {
    struct stat st {};
    return ::stat(QFile::encodeName(folder_list::filePath()).constData(), &st) == 0 ? st.st_ino : 0;
}

ScriptedImapServer::Message scripted(quint32 uid, int n, quint64 gmailId = 0, QStringList labels = {}) {
    return {uid, ScriptedImapServer::message(n), {}, {}, gmailId, std::move(labels)};
}

}  // namespace

class BackupRerunTest : public QObject {
    Q_OBJECT
  private slots:
    void unchangedFolderIsNotListed();
    void grownFolderListsOnlyTheNew();
    void flagsChangedOnTheServerReachTheIndex_data();
    void flagsChangedOnTheServerReachTheIndex();
    void newUidValidityListsTheFolderWhole();
    void everyFolderListedWholeAfterTheSetDays();
    void filesRemovedByHandAreStoredAgain_data();
    void filesRemovedByHandAreStoredAgain();
    void recordOfAFileGoneWithItsMessageGoes();
    void gmailIdsAndLabelsAreIndexed();
    void newMailIsDownloadedOnceFromItsOwnFolder();
    void gmailIdTellsTwoUidsAreOneMessage();
    void dailyLimitInterruptsAndTheNextRunCompletes();
    void aChangedTimeZoneStoresNothingAgain();
    void serverFolderChangesAreFollowed_data();
    void serverFolderChangesAreFollowed();
};

void BackupRerunTest::unchangedFolderIsNotListed() {
    BackupHarness h;
    h.server.seed("INBOX", {DovecotServer::message(1), DovecotServer::message(2), DovecotServer::message(3)});
    h.server.seed("Work", {DovecotServer::message(4)});
    QVERIFY2(h.start({"INBOX", "Work"}), qPrintable(h.server.errorString()));
    bool ok = false;
    const Sent first = backUpCounting(h, &ok);
    QVERIFY(ok);
    QCOMPARE(first.listed, 4u);

    const Sent again = backUpCounting(h, &ok);
    QVERIFY2(ok, qPrintable(h.run->lastFailure()));
    // One per folder: the two stored and those the first run found new on the server.
    QCOMPARE(h.folders.value(h.server.user()).size(), 2 + DovecotServer::gmailLikeFolders().size());
    QCOMPARE(again.status, quint64(h.folders.value(h.server.user()).size()));
    QCOMPARE(again.examine, 0u);
    QCOMPARE(again.listingFetches, 0u);
    QCOMPARE(again.listed, 0u);
    QCOMPARE(again.contentFetches, 0u);
    QCOMPARE(h.files().size(), 4);
    QCOMPARE(h.indexed(), 4);
    QVERIFY(h.status.startsWith("Last backup:"));

    // The run before found nothing either: the other connections are not
    // signed in on the chance that something changed.
    const Sent third = backUpCounting(h, &ok);
    QVERIFY2(ok, qPrintable(h.run->lastFailure()));
    QCOMPARE(third.status, again.status);
    QCOMPARE(third.signIns, 1u);
    QCOMPARE(third.examine, 0u);
}

void BackupRerunTest::grownFolderListsOnlyTheNew() {
    BackupHarness h;
    h.server.seed("INBOX", {DovecotServer::message(1), DovecotServer::message(2)});
    h.server.seed("Work", {DovecotServer::message(3)});
    QVERIFY2(h.start({"INBOX", "Work"}), qPrintable(h.server.errorString()));
    QVERIFY(h.backUp());
    h.events.clear();

    h.server.seed("INBOX", {DovecotServer::message(4), DovecotServer::message(5), DovecotServer::message(6)});
    bool ok = false;
    const Sent again = backUpCounting(h, &ok);
    QVERIFY2(ok, qPrintable(h.run->lastFailure()));
    QCOMPARE(again.listed, 3u);
    QCOMPARE(again.listingFetches, 1u);
    QCOMPARE(h.files().size(), 6);
    QCOMPARE(h.indexed(), 6);
    // The status text counts what was listed, not the folder.
    QCOMPARE(h.actions("BackupStatusChange"), QStringList{"Processing 3 messages in Folder: INBOX"});

    const Sent third = backUpCounting(h, &ok);
    QVERIFY(ok);
    QCOMPARE(third.listed, 0u);
}

// A restore puts back the flags the index keeps: a message read or flagged
// elsewhere since the last run is brought up to date without listing the folder.
void BackupRerunTest::flagsChangedOnTheServerReachTheIndex_data() {
    QTest::addColumn<bool>("whole");
    QTest::addRow("folder not listed") << false;
    QTest::addRow("folder listed whole") << true;
}

void BackupRerunTest::flagsChangedOnTheServerReachTheIndex() {
    QFETCH(bool, whole);
    BackupHarness h;
    h.server.seed("INBOX", {DovecotServer::message(1), DovecotServer::message(2), DovecotServer::message(3)});
    h.server.seed("Work", {DovecotServer::message(4)});
    QVERIFY2(h.start({"INBOX", "Work"}), qPrintable(h.server.errorString()));
    QVERIFY(h.backUp());
    const auto flagsOf = [](int n) {
        const QList<FolderInfo> records = SharedIndex::shared().pendingRecords()->fetchFolderInfos(
            QString::fromLatin1(DovecotServer::messageId(n)));
        return records.size() == 1 ? records.first().messageFlag : -1;
    };
    QCOMPARE(flagsOf(2), 0);

    QVERIFY2(h.server.addFlag("INBOX", 2, "\\Flagged"), qPrintable(h.server.errorString()));
    QVERIFY2(h.server.addFlag("INBOX", 3, "\\Seen"), qPrintable(h.server.errorString()));
    // A whole listing finds the stored messages in place: their flags come the same way.
    if (whole) SettingsStore::standard().setInteger(mk::keys::FullListingDays, 0);
    bool ok = false;
    const Sent again = backUpCounting(h, &ok);
    QVERIFY2(ok, qPrintable(h.run->lastFailure()));
    QCOMPARE(again.flagFetches, 1u);  // INBOX only
    QCOMPARE(again.listed, whole ? 4u : 0u);
    QCOMPARE(again.contentFetches, 0u);
    QCOMPARE(flagsOf(2), qint64(mail::MessageFlagFlagged));
    QCOMPARE(flagsOf(3), qint64(mail::MessageFlagSeen));
    QCOMPARE(flagsOf(1), 0);

    const Sent third = backUpCounting(h, &ok);
    QVERIFY(ok);
    QCOMPARE(third.flagFetches, 0u);
}

void BackupRerunTest::newUidValidityListsTheFolderWhole() {
    Scripted h;
    for (int n = 1; n <= 3; ++n) h.server.addMessage("INBOX", scripted(quint32(n), n));
    h.server.addMessage("Work", scripted(1, 4));
    QVERIFY2(h.start({"INBOX", "Work"}), qPrintable(h.server.errorString()));
    QVERIFY(h.backUp());

    h.server.setUidValidity("INBOX", 77);
    bool ok = false;
    const Sent again = backUpCounting(h, &ok);
    QVERIFY2(ok, qPrintable(h.run->lastFailure()));
    QCOMPARE(again.listed, 3u);          // INBOX whole, Work not at all
    QCOMPARE(again.contentFetches, 0u);  // every message is in place already
    QCOMPARE(h.files().size(), 4);
    QCOMPARE(h.indexed(), 4);
}

void BackupRerunTest::everyFolderListedWholeAfterTheSetDays() {
    BackupHarness h;
    h.server.seed("INBOX", {DovecotServer::message(1), DovecotServer::message(2)});
    QVERIFY2(h.start({"INBOX"}), qPrintable(h.server.errorString()));
    QVERIFY(h.backUp());

    // Within the set days an unchanged folder is trusted as it was left.
    bool ok = false;
    QCOMPARE(backUpCounting(h, &ok).listed, 0u);
    QVERIFY(ok);

    // After them it is listed whole.
    SettingsStore::standard().setInteger(mk::keys::FullListingDays, 0);
    QCOMPARE(backUpCounting(h, &ok).listed, 2u);
    QVERIFY2(ok, qPrintable(h.run->lastFailure()));
    QCOMPARE(h.files().size(), 2);
    QCOMPARE(h.indexed(), 2);
}

// Files removed from the backup folder by hand are noticed by the next run,
// which lists every folder whole and stores them again, exactly as the
// server has them; the run after it is as cheap as before.
void BackupRerunTest::filesRemovedByHandAreStoredAgain_data() {
    QTest::addColumn<QString>("removed");
    QTest::addRow("three files deleted by hand") << "files";
    // A run killed while it wrote leaves no stamps: the next one reads every month folder.
    QTest::addRow("three files deleted after a killed run") << "killed";
    QTest::addRow("the account folder deleted") << "account";
    QTest::addRow("the whole Morrowkeep folder deleted") << "Morrowkeep";
}

void BackupRerunTest::filesRemovedByHandAreStoredAgain() {
    QFETCH(QString, removed);
    BackupHarness h;
    h.server.seed("INBOX", {DovecotServer::message(1), DovecotServer::message(2), DovecotServer::message(3)});
    h.server.seed("Work", {DovecotServer::message(4), DovecotServer::message(5)});
    QVERIFY2(h.start({"INBOX", "Work"}), qPrintable(h.server.errorString()));
    QVERIFY(h.backUp());
    const QStringList stored = h.files();
    QCOMPARE(stored.size(), 5);

    if (removed == "files" || removed == "killed") {
        for (int i : {0, 2, 4}) QVERIFY(QFile::remove(h.backupFolder() + "/" + stored[i]));
    } else {
        const QString folder = removed == "account" ? h.accountRoot() : h.backupFolder() + "/Morrowkeep";
        QVERIFY(QDir(folder).removeRecursively());
    }
    if (removed == "killed") {
        QString error;
        std::unique_ptr<MessageIndex> index = MessageIndex::open(SharedIndex::shared().storePath(), &error);
        QVERIFY2(index, qPrintable(error));
        QVERIFY(!index->directoryStamps(h.server.user(), h.backupFolder(), &error).isEmpty());
        QVERIFY2(index->replaceDirectoryStamps(h.server.user(), h.backupFolder(), {}, &error),
                 qPrintable(error));
    }

    bool ok = false;
    const Sent again = backUpCounting(h, &ok);
    QVERIFY2(ok, qPrintable(h.run->lastFailure()));
    QVERIFY(h.status.startsWith("Last backup:"));
    QCOMPARE(again.listed, 5u);  // every folder whole
    QCOMPARE(h.files(), stored);
    for (int n = 1; n <= 5; ++n) {
        const QString name = "-" + QString::fromLatin1(DovecotServer::messageId(n)) + ".eml";
        const auto file = std::find_if(stored.cbegin(), stored.cend(),
                                       [&](const QString& path) { return path.endsWith(name); });
        QVERIFY2(file != stored.cend(), qPrintable(name));
        QFile copy(h.backupFolder() + "/" + *file);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), DovecotServer::message(n).bytes);
    }
    QCOMPARE(h.indexed(), 5);

    const Sent third = backUpCounting(h, &ok);
    QVERIFY(ok);
    QCOMPARE(third.listed, 0u);
}

// A file removed by hand whose message is no longer on the server (its folder
// deleted there) cannot be stored again: its record goes, so the index claims no file that
// is not there, and the run still completes.
void BackupRerunTest::recordOfAFileGoneWithItsMessageGoes() {
    BackupHarness h;
    h.server.seed("INBOX", {DovecotServer::message(1), DovecotServer::message(2)});
    h.server.seed("Work", {DovecotServer::message(3)});
    QVERIFY2(h.start({"INBOX", "Work"}), qPrintable(h.server.errorString()));
    QVERIFY(h.backUp());
    PendingRecords* context = SharedIndex::shared().pendingRecords();
    const QString id3 = QString::fromLatin1(DovecotServer::messageId(3));
    const QList<FolderInfo> records = context->fetchFolderInfos(id3);
    QCOMPARE(records.size(), 1);

    QVERIFY2(h.server.deleteFolder("Work"), qPrintable(h.server.errorString()));
    QVERIFY(QFile::remove(h.backupFolder() + "/" + records.first().path));
    bool ok = false;
    QCOMPARE(backUpCounting(h, &ok).listed, 2u);
    QVERIFY2(ok, qPrintable(h.run->lastFailure()));
    QVERIFY(h.status.startsWith("Last backup:"));
    QVERIFY(context->fetchFolderInfos(id3).isEmpty());
    QCOMPARE(h.indexed(), 2);
    QCOMPARE(h.files().size(), 2);

    QCOMPARE(backUpCounting(h, &ok).listed, 0u);
    QVERIFY(ok);
}

void BackupRerunTest::gmailIdsAndLabelsAreIndexed() {
    Scripted h;
    h.server.setGmailExtensions(true);
    const QStringList both{"\\Inbox", "Work"};
    h.server.addMessage("INBOX", scripted(1, 1, 9001, both));
    h.server.addMessage("Work", scripted(1, 1, 9001, both));
    h.server.addMessage("Work", scripted(2, 2, 9002, {"Work"}));
    h.server.createFolder("Travel");
    QVERIFY2(h.start({"INBOX", "Work", "Travel"}), qPrintable(h.server.errorString()));
    QVERIFY2(h.backUp(), qPrintable(h.run->lastFailure()));

    QCOMPARE(h.files().size(), 2);  // the message in two labels is stored once
    PendingRecords* context = SharedIndex::shared().pendingRecords();
    const QList<FolderInfo> inTwo = context->fetchFolderInfos("1.scripted@morrowkeep.test");
    QCOMPARE(inTwo.size(), 1);
    QCOMPARE(inTwo[0].gmailMessageId, quint64(9001));
    QCOMPARE(inTwo[0].gmailLabels, both);
    QCOMPARE(inTwo[0].folderName, QStringLiteral("INBOX"));
    QVERIFY(!inTwo[0].digest.isEmpty());
    const QList<FolderInfo> inOne = context->fetchFolderInfos("2.scripted@morrowkeep.test");
    QCOMPARE(inOne.size(), 1);
    QCOMPARE(inOne[0].gmailMessageId, quint64(9002));
    QCOMPARE(inOne[0].gmailLabels, QStringList{"Work"});

    // A label given later reaches the record when the message shows up in that label's folder.
    const QStringList three{"\\Inbox", "Work", "Travel"};
    h.server.addMessage("Travel", scripted(1, 1, 9001, three));
    QVERIFY2(h.backUp(), qPrintable(h.run->lastFailure()));
    QCOMPARE(h.files().size(), 2);
    QCOMPARE(context->fetchFolderInfos("1.scripted@morrowkeep.test").value(0).gmailLabels, three);
}

// Gmail shows each message of a label again in All Mail. A new message is
// downloaded once, from the folder it was delivered to, whatever the order
// of the stored folders; only a message in no other folder comes from All
// Mail. Each folder with work is opened once, however many commands it takes
// (its changed flags, its new UIDs, their fields, their contents).
void BackupRerunTest::newMailIsDownloadedOnceFromItsOwnFolder() {
    const QString allMail = QStringLiteral("[Gmail]/All Mail");
    BackupHarness h;
    const QDateTime received(QDate(2016, 5, 10), QTime(12, 0), Qt::UTC);
    auto message = [&](int n) {
        DovecotServer::Message m = DovecotServer::message(n, 0, 64 + 10 * n);
        m.internalDate = received.addSecs(n);
        return m;
    };
    h.server.seed("INBOX", {message(1), message(2)});
    h.server.seed("Work", {message(4)});
    h.server.seed(allMail, {message(1), message(2), message(3), message(4)});
    QVERIFY2(h.start({allMail, "INBOX", "Work"}), qPrintable(h.server.errorString()));
    const auto folderOf = [](int n) {
        const QList<FolderInfo> records = SharedIndex::shared().pendingRecords()->fetchFolderInfos(
            QString::fromLatin1(DovecotServer::messageId(n)));
        return records.size() == 1 ? records.first().folderName
                                   : QStringLiteral("%1 records").arg(records.size());
    };
    // The folders opened by one backup, and how often.
    const auto examined = [&h](bool* ok) {
        const QHash<QString, quint64> before = mail::examinesByFolder();
        *ok = h.backUp();
        QMap<QString, quint64> opened;
        const QHash<QString, quint64> after = mail::examinesByFolder();
        for (auto it = after.cbegin(); it != after.cend(); ++it)
            if (it.value() != before.value(it.key()))
                opened.insert(it.key(), it.value() - before.value(it.key()));
        return opened;
    };
    bool ok = false;
    QMap<QString, quint64> opened = examined(&ok);
    QVERIFY2(ok, qPrintable(h.run->lastFailure()));
    for (auto it = opened.cbegin(); it != opened.cend(); ++it)
        QVERIFY2(it.value() == 1, qPrintable(it.key()));
    QCOMPARE(h.files().size(), 4);
    QCOMPARE(folderOf(1), QStringLiteral("INBOX"));
    QCOMPARE(folderOf(3), allMail);
    QCOMPARE(folderOf(4), QStringLiteral("Work"));

    // A day later: new mail in INBOX and Work (and so in All Mail), one
    // message archived (All Mail only), and a flag set on a message of INBOX.
    h.server.seed("INBOX", {message(5)});
    h.server.seed("Work", {message(6)});
    h.server.seed(allMail, {message(5), message(6), message(7)});
    QVERIFY2(h.server.addFlag("INBOX", 1, "\\Flagged"), qPrintable(h.server.errorString()));
    QVERIFY2(h.server.addFlag(allMail, 1, "\\Flagged"), qPrintable(h.server.errorString()));
    opened = examined(&ok);
    QVERIFY2(ok, qPrintable(h.run->lastFailure()));
    const QMap<QString, quint64> once{{"INBOX", 1}, {"Work", 1}, {allMail, 1}};
    QCOMPARE(opened, once);
    QCOMPARE(h.run->lastRun().stored, qint64(3));
    QCOMPARE(h.run->lastRun().bytes,
             qint64(message(5).bytes.size() + message(6).bytes.size() + message(7).bytes.size()));
    QCOMPARE(h.files().size(), 7);
    QCOMPARE(folderOf(5), QStringLiteral("INBOX"));
    QCOMPARE(folderOf(6), QStringLiteral("Work"));
    QCOMPARE(folderOf(7), allMail);
    const QList<FolderInfo> flagged = SharedIndex::shared().pendingRecords()->fetchFolderInfos(
        QString::fromLatin1(DovecotServer::messageId(1)));
    QCOMPARE(flagged.value(0).messageFlag, qint64(mail::MessageFlagFlagged));
}

// Gmail's message id says that a UID of INBOX and one of All Mail are one
// message, though the two copies were received at different times.
void BackupRerunTest::gmailIdTellsTwoUidsAreOneMessage() {
    const QString allMail = QStringLiteral("[Gmail]/All Mail");
    Scripted h;
    h.server.setGmailExtensions(true);
    const QStringList labels{"\\Inbox"};
    auto copy = [&](quint32 uid, int n, quint64 gmailId, int days) {
        ScriptedImapServer::Message m = scripted(uid, n, gmailId, labels);
        m.internalDate = QDateTime(QDate(2016, 5, 10).addDays(days), QTime(12, 0), Qt::UTC);
        return m;
    };
    h.server.addMessage(allMail, copy(1, 1, 9001, 0));
    h.server.addMessage("INBOX", copy(1, 1, 9001, 1));
    QVERIFY2(h.start({allMail, "INBOX"}), qPrintable(h.server.errorString()));
    QVERIFY2(h.backUp(), qPrintable(h.run->lastFailure()));
    QCOMPARE(h.run->lastRun().stored, qint64(1));
    QCOMPARE(h.files().size(), 1);
    const QList<FolderInfo> records =
        SharedIndex::shared().pendingRecords()->fetchFolderInfos("1.scripted@morrowkeep.test");
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].folderName, QStringLiteral("INBOX"));
}

void BackupRerunTest::dailyLimitInterruptsAndTheNextRunCompletes() {
    Scripted h;
    h.trigger = BackupTrigger::Unattended;
    for (int n = 1; n <= 3; ++n) h.server.addMessage("INBOX", scripted(quint32(n), n));
    for (int n = 4; n <= 5; ++n) h.server.addMessage("Work", scripted(quint32(n), n));
    // INBOX's download goes through; Work's is refused the way Gmail refuses.
    h.server.setFetchFault({Fault::Fetch::Content, Fault::Action::TaggedNo, 1,
                            "[OVERQUOTA] Account exceeded command or bandwidth limits"},
                           0, QStringLiteral("Work"));
    QVERIFY2(h.start({"INBOX", "Work"}), qPrintable(h.server.errorString()));

    QVERIFY(!h.backUp());
    QVERIFY(h.run->lastRunInterrupted());
    QCOMPARE(h.status, status_texts::LimitReached);
    QCOMPARE(SettingsStore::standard().stringForKey(mk::keys::LastBackUpTime), status_texts::LimitReached);
    // What was stored stays, with Work's first message, which arrived whole before the refusal.
    QCOMPARE(h.files().size(), 4);
    QCOMPARE(h.indexed(), 4);

    bool ok = false;
    const Sent next = backUpCounting(h, &ok);
    QVERIFY2(ok, qPrintable(h.run->lastFailure()));
    QVERIFY(!h.run->lastRunInterrupted());
    QCOMPARE(next.listed, 2u);  // only the folder left unfinished
    QCOMPARE(h.files().size(), 5);
    QCOMPARE(h.indexed(), 5);
    QVERIFY(h.status.startsWith("Last backup:"));
}

// A laptop that travels: the same messages fall on other days in the new
// time zone, yet they are recognised by their records and not stored again.
void BackupRerunTest::aChangedTimeZoneStoresNothingAgain() {
    const QByteArray zone = qgetenv("TZ");
    auto restore = qScopeGuard([&] { qputenv("TZ", zone); });
    qputenv("TZ", "UTC");
    BackupHarness h;
    h.server.seed("INBOX", {test::rawMessage("<late@x>", "Tue, 03 May 2016 23:30:00 +0000"),
                            test::rawMessage("<early@x>", "Tue, 03 May 2016 00:30:00 +0000"),
                            test::rawMessage("", "Tue, 03 May 2016 22:00:00 +0000")});
    QVERIFY2(h.start({"INBOX"}), qPrintable(h.server.errorString()));
    QVERIFY(h.backUp());
    const QStringList before = h.files();
    QCOMPARE(before.size(), 3);

    qputenv("TZ", "Pacific/Kiritimati");  // UTC+14: two of the three fall on the 4th
    SettingsStore::standard().setInteger(mk::keys::FullListingDays, 0);
    bool ok = false;
    const Sent again = backUpCounting(h, &ok);
    QVERIFY2(ok, qPrintable(h.run->lastFailure()));
    QCOMPARE(again.listed, 3u);
    QCOMPARE(again.contentFetches, 0u);
    QCOMPARE(h.files(), before);
    QCOMPARE(h.indexed(), 3);
}

// The stored list as the accounts pane writes it today, or in its original
// shape (titles and parents only, "[Gmail]" and "Work" entries of their own).
void BackupRerunTest::serverFolderChangesAreFollowed_data() {
    QTest::addColumn<bool>("originalShape");
    QTest::addRow("stored with paths") << false;
    QTest::addRow("stored in the original shape") << true;
}

void BackupRerunTest::serverFolderChangesAreFollowed() {
    QFETCH(bool, originalShape);
    BackupHarness h;
    // The real stored list, read and written back by the run.
    h.run->setFolderListProvider(storedFolderList);
    h.run->setFolderListWriter(writeStoredFolderList);
    h.server.seed("INBOX", {DovecotServer::message(1), DovecotServer::message(2)});
    h.server.seed("Old", {DovecotServer::message(3), DovecotServer::message(4)});
    h.server.seed("Label", {DovecotServer::message(5)});
    QVERIFY2(h.start({}), qPrintable(h.server.errorString()));
    const QString user = h.server.user();
    QVariantList stored;
    if (originalShape) {
        for (const auto& [title, parent] : QList<std::pair<QString, QString>>{{"INBOX", ""},
                                                                              {"[Gmail]", ""},
                                                                              {"All Mail", "[Gmail]"},
                                                                              {"Sent Mail", "[Gmail]"},
                                                                              {"Work", ""},
                                                                              {"Projects", "Work"},
                                                                              {"2016", "Projects"},
                                                                              {"Reçus", ""},
                                                                              {"Été 2016", "Reçus"},
                                                                              {"Old", ""},
                                                                              {"Label", ""}})
            stored << QVariantMap{{"title", title}, {"Parent", parent}};
    } else {
        for (const FolderEntry& e :
             folder_reconcile::entriesOfPaths({"INBOX", "[Gmail]/All Mail", "[Gmail]/Sent Mail",
                                               "Work/Projects/2016", "Reçus/Été 2016", "Old", "Label"}))
            stored << e;
    }
    QVERIFY(folder_list::writeFolderToPlist({{user, stored}}));

    QVERIFY2(h.backUp(), qPrintable(h.run->lastFailure()));
    QCOMPARE(h.files().size(), 5);
    QVERIFY(h.run->lastRun().notes.isEmpty());
    // An original list is upgraded in place: every entry has its path now.
    const QList<FolderEntry> upgraded = storedFolderList(user).value();
    QCOMPARE(upgraded.size(), stored.size());
    for (const FolderEntry& e : upgraded)
        QVERIFY2(e.contains("path"), qPrintable(e.value("title").toString()));

    // Meanwhile on the server: a folder made with mail, one deleted, one renamed.
    h.server.createFolder("Fresh");
    h.server.seed("Fresh", {DovecotServer::message(6), DovecotServer::message(7)});
    QVERIFY2(h.server.deleteFolder("Old"), qPrintable(h.server.errorString()));
    QVERIFY2(h.server.renameFolder("Label", "Label2"), qPrintable(h.server.errorString()));

    QVERIFY2(h.backUp(), qPrintable(h.run->lastFailure()));
    QVERIFY(h.status.startsWith("Last backup:"));
    QCOMPARE(h.files().size(), 7);  // the renamed folder's message is in place already
    QCOMPARE(h.indexed(), 7);
    const QStringList gone{"Gone: " + user + " Old is no longer on the server; its 2 files stay",
                           "Gone: " + user + " Label is no longer on the server; its 1 file stays"};
    QCOMPARE(h.run->lastRun().notes, gone);
    const QStringList summary = run_report::summary(h.run->lastRun(), true);
    QVERIFY(summary.first().startsWith("Backup complete"));
    for (const QString& line : gone) QVERIFY(summary.contains(line));
    // The stored list follows: the gone folders marked, the new ones added.
    const QList<FolderEntry> after = storedFolderList(user).value();
    QStringList marked;
    for (const FolderEntry& e : after)
        if (e.value("gone").toBool())
            marked << e.value("path").toString() + " " + e.value("title").toString();
    QCOMPARE(marked, (QStringList{"Old Old", "Label Label"}));
    const QStringList followed = folder_reconcile::folderPaths(after);
    QVERIFY(followed.contains("Fresh"));
    QVERIFY(followed.contains("Label2"));
    QVERIFY(!followed.contains("Old"));
    QVERIFY(FolderTree::stored(user).find("Fresh") >= 0);  // the snapshot browser shows it

    // Nothing changed since: nothing is said, nothing is written.
    const ino_t written = inodeOfFolderList();
    bool ok = false;
    const Sent third = backUpCounting(h, &ok);
    QVERIFY2(ok, qPrintable(h.run->lastFailure()));
    QCOMPARE(third.contentFetches, 0u);
    QVERIFY(h.run->lastRun().notes.isEmpty());
    QCOMPARE(h.files().size(), 7);
    QCOMPARE(inodeOfFolderList(), written);
    QCOMPARE(storedFolderList(user).value(), after);
}

int main(int argc, char** argv) {
    qputenv("LC_ALL", "C");
    QCoreApplication app(argc, argv);
    BackupRerunTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_backup_rerun.moc"
