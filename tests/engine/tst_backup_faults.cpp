// A backup against a server that misbehaves on cue: whatever goes wrong, the
// run never ends as a success with fewer files than the server holds, and
// every file it leaves is complete.
#include <QCoreApplication>

#include "tests/engine/BackupHarness.h"
#include "tests/fixtures/ScriptedImapServer.h"

using namespace mk;
using mk::test::ScriptedImapServer;
using Harness = mk::test::BackupHarnessWith<ScriptedImapServer>;
using Fault = ScriptedImapServer::FetchFault;

namespace {

// Headers come out identical for equal id and date, so two such messages differ only in their
// bodies.
QByteArray withId(const QByteArray& id, const QByteArray& date, const QByteArray& body) {
    return "Date: " + date + "\r\nFrom: a@morrowkeep.test\r\nMessage-ID: <" + id + ">\r\nSubject: s\r\n\r\n" +
           body;
}

// A message and the folder it is put into. UIDs count per folder, so two entries may share a UID
// when their folders differ.
struct Seeded {
    QString folder;
    ScriptedImapServer::Message message;
};

}  // namespace

// Each test row builds its own harness, which resets the process-wide settings, index and event
// bus, so no row sees what another one stored.
class BackupFaultsTest : public QObject {
    Q_OBJECT
  private slots:
    // Qt Test calls the function ending in _data first and then runs its namesake once for each
    // row it added.
    void neverDoneWithLess_data();
    void neverDoneWithLess();
    void listingShortOfItsCountFailsUntilItIsWhole();
    void serverAlertIsShownInItsOwnWords();
    void refusedFlagFetchStillStoresTheNew_data();
    void refusedFlagFetchStillStoresTheNew();
};

// Each row gives the messages to seed, one scripted fault, UIDs the server leaves out of its
// answers, whether Gmail's extensions are on, and the result the run must report.
void BackupFaultsTest::neverDoneWithLess_data() {
    QTest::addColumn<QList<Seeded>>("seeded");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QList<quint32>>("omitted");
    QTest::addColumn<bool>("gmail");
    QTest::addColumn<bool>("succeeds");

    // The number n picks the message text independently of the UID, so rows can repeat a UID with
    // different content.
    auto m = [](quint32 uid, int n, quint64 gmailId = 0) {
        return ScriptedImapServer::Message{uid, ScriptedImapServer::message(n), {}, {}, gmailId, {}};
    };
    const QList<Seeded> three{{"INBOX", m(1, 1)}, {"INBOX", m(2, 2)}, {"INBOX", m(3, 3)}};
    // Passing faults, once: the run tries again and stores everything.
    QTest::addRow("NO [UNAVAILABLE] after one listing response")
        << three << Fault{Fault::Fetch::Listing, Fault::Action::TaggedNo, 1, "[UNAVAILABLE] Try later"}
        << QList<quint32>{} << false << true;
    QTest::addRow("NO [UNAVAILABLE] after one content response")
        << three << Fault{Fault::Fetch::Content, Fault::Action::TaggedNo, 1, "[UNAVAILABLE] Try later"}
        << QList<quint32>{} << false << true;
    // This NO carries no response code, just like "Mailbox is locked" further down, yet it has to
    // count as passing, and with Gmail's extensions off.
    QTest::addRow("Gmail's System Error after one content response")
        << three << Fault{Fault::Fetch::Content, Fault::Action::TaggedNo, 1, "System Error (Failure)"}
        << QList<quint32>{} << false << true;
    QTest::addRow("clean close inside a message")
        << three << Fault{Fault::Fetch::Content, Fault::Action::CloseInLiteral, 1, {}} << QList<quint32>{}
        << false << true;
    QTest::addRow("BYE in the middle of the download")
        << three << Fault{Fault::Fetch::Content, Fault::Action::ByeAndClose, 1, "Server shutting down"}
        << QList<quint32>{} << false << true;
    // A link that drops every few messages still gets everything through;
    // one that never lets a listing finish fails after its tries.
    QList<Seeded> nine;
    for (int n = 1; n <= 9; ++n) nine << Seeded{"INBOX", m(quint32(n), n)};
    // Nine messages at two per connection mean drops after 2, 4, 6 and 8: four drops, one more
    // than the three retry pauses the harness sets.
    QTest::addRow("link dropped after every two messages")
        << nine << Fault{Fault::Fetch::Content, Fault::Action::DropConnection, 2, {}, true}
        << QList<quint32>{} << false << true;
    QTest::addRow("link dropped in every listing")
        << three << Fault{Fault::Fetch::Listing, Fault::Action::DropConnection, 1, {}, true}
        << QList<quint32>{} << false << false;
    // Faults of the request itself: trying again would change nothing.
    QTest::addRow("NO after one listing response")
        << three << Fault{Fault::Fetch::Listing, Fault::Action::TaggedNo, 1, "Mailbox is locked"}
        << QList<quint32>{} << false << false;
    QTest::addRow("BAD after one content response")
        << three << Fault{Fault::Fetch::Content, Fault::Action::TaggedBad, 1, "Command error"}
        << QList<quint32>{} << false << false;
    // No fault is scripted: the server answers OK but says nothing about UID 2. The run has to
    // notice the gap itself and must not report success with two files out of three.
    QTest::addRow("UID left out of an OK answer") << three << Fault{} << QList<quint32>{2} << false << false;

    // Seven folders: four levels deep, a parent holding messages, two sub-folders of one name.
    QList<Seeded> tree;
    const QStringList folders{"INBOX",       "Work",      "Work/Archive",    "Personal/Archive",
                              "Lists/a/b/c", "Lists/a/b", "[Gmail]/All Mail"};
    // Every folder gets UID 1 but its own text, numbers 10 to 16, so a run that told messages
    // apart by UID alone would store fewer than seven.
    for (int i = 0; i < folders.size(); ++i) tree << Seeded{folders[i], m(1, 10 + i)};
    QTest::addRow("seven folders at any depth") << tree << Fault{} << QList<quint32>{} << false << true;

    const QByteArray date = "Tue, 03 May 2016 09:00:00 +0000";
    // The bodies are 7 and 9 bytes long, so here size still tells the two apart; the next row
    // takes that away.
    QTest::addRow("one Message-ID and day, two messages")
        << QList<Seeded>{{"INBOX", {1, withId("same@x", date, "first\r\n"), {}, {}, 0, {}}},
                         {"INBOX", {2, withId("same@x", date, "second!\r\n"), {}, {}, 0, {}}}}
        << Fault{} << QList<quint32>{} << false << true;
    // All three bodies are 5 bytes long, so nothing but the content and the UID distinguishes
    // them.
    QTest::addRow("one Message-ID, day and size, three messages")
        << QList<Seeded>{{"INBOX", {1, withId("same@x", date, "one\r\n"), {}, {}, 0, {}}},
                         {"INBOX", {2, withId("same@x", date, "two\r\n"), {}, {}, 0, {}}},
                         {"INBOX", {3, withId("same@x", date, "six\r\n"), {}, {}, 0, {}}}}
        << Fault{} << QList<quint32>{} << false << true;
    // Both bodies are 7 bytes long, and the Gmail ids 101 and 102 mark them as different messages.
    QTest::addRow("one Message-ID, day and size, two Gmail messages")
        << QList<Seeded>{{"INBOX", {1, withId("same@x", date, "first\r\n"), {}, {}, 101, {}}},
                         {"INBOX", {2, withId("same@x", date, "other\r\n"), {}, {}, 102, {}}}}
        << Fault{} << QList<quint32>{} << true << true;
}

// Seeds the server, runs one backup and checks what is on disk whether or not the run succeeded.
// The seeded bytes serve as the reference, so no file names or layout are assumed.
void BackupFaultsTest::neverDoneWithLess() {
    QFETCH(QList<Seeded>, seeded);
    QFETCH(Fault, fault);
    QFETCH(QList<quint32>, omitted);
    QFETCH(bool, gmail);
    QFETCH(bool, succeeds);
    Harness h;
    h.trigger = BackupTrigger::Unattended;
    h.server.setGmailExtensions(gmail);
    QStringList folders;
    QSet<QByteArray> distinct;
    for (const Seeded& s : seeded) {
        h.server.addMessage(s.folder, s.message);
        // start() takes this as the account's folder list, so a folder holding several messages
        // must be named once.
        if (!folders.contains(s.folder)) folders << s.folder;
        distinct.insert(s.message.bytes);
    }
    h.server.setFetchFault(fault);
    h.server.omitFromUidFetch(omitted);
    QVERIFY2(h.start(folders), qPrintable(h.server.errorString()));

    const bool succeeded = h.backUp();
    // Compares with the expected result in both directions: a row that should fail but reports
    // success fails the test as well.
    QVERIFY2(succeeded == succeeds, qPrintable(h.run->lastFailure()));
    // files() goes into sub-folders and includes hidden files, so a half-written temporary file
    // left in the backup folder would fail the content check below.
    const QStringList files = h.files();
    for (const QString& f : files) {
        QFile file(h.backupFolder() + "/" + f);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(distinct.contains(file.readAll()), qPrintable(f));  // whole, never partial
    }
    if (succeeded) {
        QCOMPARE(files.size(), distinct.size());
        QCOMPARE(h.indexed(), distinct.size());
        QVERIFY(h.status.startsWith("Last backup:"));
    } else {
        // A failed run may keep what it had already stored, but never the full set: with three
        // messages seeded, at most two files.
        QVERIFY(files.size() < distinct.size());
        QCOMPARE(h.status, QStringLiteral("Last backup was unsuccessful, try again!"));
        QVERIFY(!h.run->lastFailure().isEmpty());
    }
}

// A server that counts three messages but lists none: the run fails with that
// cause rather than completing with nothing, and the next run, with a server
// that lists them, stores them.
void BackupFaultsTest::listingShortOfItsCountFailsUntilItIsWhole() {
    Harness h;
    h.trigger = BackupTrigger::Unattended;
    for (quint32 uid = 1; uid <= 3; ++uid)
        h.server.addMessage("INBOX", {uid, ScriptedImapServer::message(int(uid)), {}, {}, 0, {}});
    // An empty search result followed by OK, while the folder still reports three messages. The
    // answer serves one search only, which is why the second run below gets the real list without
    // any reset.
    h.server.answerWith("UID SEARCH", "* SEARCH\nOK SEARCH completed");
    QVERIFY2(h.start({"INBOX"}), qPrintable(h.server.errorString()));
    QVERIFY(!h.backUp());
    QVERIFY2(h.run->lastFailure().contains("counts 3 messages"), qPrintable(h.run->lastFailure()));
    QVERIFY(h.files().isEmpty());

    // Same harness, so the index and settings of the failed run are still in place; they must not
    // mark the three messages as already stored.
    QVERIFY2(h.backUp(), qPrintable(h.run->lastFailure()));
    QCOMPARE(h.files().size(), 3);
}

// The text after the [ALERT] code of a refused EXAMINE must reach the presenter. Contains() on a
// string list compares whole strings, so a leftover "NO" or "[ALERT]" in front would fail. The
// trigger stays at the harness default, User, unlike in the other tests here.
void BackupFaultsTest::serverAlertIsShownInItsOwnWords() {
    Harness h;
    h.server.addMessage("INBOX", {1, ScriptedImapServer::message(1), {}, {}, 0, {}});
    h.server.answerWith("EXAMINE", "NO [ALERT] Mailbox INBOX is being repaired, back at 10:00");
    QVERIFY2(h.start({"INBOX"}), qPrintable(h.server.errorString()));
    QVERIFY(!h.backUp());
    QStringList shown;
    for (const auto& alert : h.presenter.shown) shown << alert.informativeText;
    QVERIFY2(shown.contains("Mailbox INBOX is being repaired, back at 10:00"), qPrintable(shown.join(" | ")));
}

// Both kinds of refusal must be tolerated here, although a BAD to a content fetch ends the run in
// the table above.
void BackupFaultsTest::refusedFlagFetchStillStoresTheNew_data() {
    QTest::addColumn<QByteArray>("refusal");
    QTest::addRow("NO") << QByteArray("NO [CANNOT] Modification sequences are switched off");
    QTest::addRow("BAD") << QByteArray("BAD Unknown FETCH modifier");
}

// A server that announces CONDSTORE but refuses CHANGEDSINCE: the folder's
// new messages are still stored, and the flags are asked for again next time.
void BackupFaultsTest::refusedFlagFetchStillStoresTheNew() {
    QFETCH(QByteArray, refusal);
    Harness h;
    h.trigger = BackupTrigger::Unattended;
    h.server.setCondstoreRefusingChangedSince(refusal);
    auto m = [](quint32 uid) {
        return ScriptedImapServer::Message{uid, ScriptedImapServer::message(int(uid)), {}, {}, 0, {}};
    };
    h.server.addMessage("INBOX", m(1));
    h.server.addMessage("INBOX", m(2));
    h.server.setHighestModSeq("INBOX", 5);
    QVERIFY2(h.start({"INBOX"}), qPrintable(h.server.errorString()));
    QVERIFY2(h.backUp(), qPrintable(h.run->lastFailure()));
    // Counts over all commands the server has received so far, so the number grows from run to
    // run. It is 0 after the first backup, which has no earlier state to ask changes against.
    auto flagFetches = [&] { return h.server.commands().join('\n').count("CHANGEDSINCE"); };
    QCOMPARE(flagFetches(), 0);

    h.server.addMessage("INBOX", m(3));
    // Raising the value from 5 to 9 gives the next run a reason to ask for changed flags.
    h.server.setHighestModSeq("INBOX", 9);
    // Nothing changes on the server between the two passes. The count still has to go from 1 to 2:
    // had the refused run recorded 9 as seen, the second would have no cause to ask again. The
    // file and index counts stay at 3, so asking again stores nothing twice.
    for (int run = 1; run <= 2; ++run) {
        QVERIFY2(h.backUp(), qPrintable(h.run->lastFailure()));
        QCOMPARE(flagFetches(), run);
        QCOMPARE(h.files().size(), 3);
        QCOMPARE(h.indexed(), 3);
        QVERIFY(h.status.startsWith("Last backup:"));
    }
}

int main(int argc, char** argv) {
    // Must come before the application object, because Qt takes the locale from the environment
    // when that is constructed.
    qputenv("LC_ALL", "C");
    QCoreApplication app(argc, argv);
    BackupFaultsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_backup_faults.moc"
