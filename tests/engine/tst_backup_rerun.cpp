// Re-runs cost what changed: an unchanged folder costs one STATUS and no
// listing, a grown folder lists only its new messages, a rebuilt folder (a
// new UIDVALIDITY) is listed whole; Gmail's ids and labels go into the index,
// and Gmail's daily limit interrupts a run that the next one completes.
#include <QCoreApplication>

#include "engine/StatusTexts.h"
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
    quint64 status = 0, examine = 0, listingFetches = 0, listed = 0, contentFetches = 0, flagFetches = 0;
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
            after.flagFetches - before.flagFetches};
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
    void gmailIdsAndLabelsAreIndexed();
    void dailyLimitInterruptsAndTheNextRunCompletes();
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
    QCOMPARE(again.status, 2u);  // one per folder
    QCOMPARE(again.examine, 0u);
    QCOMPARE(again.listingFetches, 0u);
    QCOMPARE(again.listed, 0u);
    QCOMPARE(again.contentFetches, 0u);
    QCOMPARE(h.files().size(), 4);
    QCOMPARE(h.indexed(), 4);
    QVERIFY(h.status.startsWith("Last backup:"));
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
        const QList<FolderInfo> records =
            CoreDataModel::sharedIntance().managedObjectContext()->fetchFolderInfos(
                QString::fromLatin1(DovecotServer::messageId(n)));
        return records.size() == 1 ? records.first().messageFlag : -1;
    };
    QCOMPARE(flagsOf(2), 0);

    QVERIFY2(h.server.addFlag("INBOX", 2, "\\Flagged"), qPrintable(h.server.errorString()));
    QVERIFY2(h.server.addFlag("INBOX", 3, "\\Seen"), qPrintable(h.server.errorString()));
    // A whole listing finds the stored messages in place: their flags come the same way.
    if (whole) SettingsStore::standard().setInteger("FullListingDays", 0);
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
    const QString file = h.backupFolder() + "/" + h.files().first();
    QVERIFY(QFile::remove(file));

    // Within the set days an unchanged folder is trusted as it was left.
    bool ok = false;
    QCOMPARE(backUpCounting(h, &ok).listed, 0u);
    QVERIFY(ok);
    QVERIFY(!QFile::exists(file));

    // After them it is listed whole, and what was deleted by hand comes back.
    SettingsStore::standard().setInteger("FullListingDays", 0);
    QCOMPARE(backUpCounting(h, &ok).listed, 2u);
    QVERIFY2(ok, qPrintable(h.run->lastFailure()));
    QVERIFY(QFile::exists(file));
    QCOMPARE(h.indexed(), 2);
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
    ManagedObjectContext* context = CoreDataModel::sharedIntance().managedObjectContext();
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

void BackupRerunTest::dailyLimitInterruptsAndTheNextRunCompletes() {
    Scripted h;
    h.trigger = BackupTrigger::Unattended;
    for (int n = 1; n <= 3; ++n) h.server.addMessage("INBOX", scripted(quint32(n), n));
    for (int n = 4; n <= 5; ++n) h.server.addMessage("Work", scripted(quint32(n), n));
    // INBOX's download goes through; Work's is refused the way Gmail refuses.
    h.server.setFetchFault({Fault::Fetch::Content, Fault::Action::TaggedNo, 1,
                            "[OVERQUOTA] Account exceeded command or bandwidth limits"},
                           1);
    QVERIFY2(h.start({"INBOX", "Work"}), qPrintable(h.server.errorString()));

    QVERIFY(!h.backUp());
    QVERIFY(h.run->lastRunInterrupted());
    QCOMPARE(h.status, status_texts::LimitReached);
    QCOMPARE(SettingsStore::standard().stringForKey("LastBackUpTime"), status_texts::LimitReached);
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

int main(int argc, char** argv) {
    qputenv("LC_ALL", "C");
    QCoreApplication app(argc, argv);
    BackupRerunTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_backup_rerun.moc"
