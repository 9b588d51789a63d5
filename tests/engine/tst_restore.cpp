// The restore engine against real servers: a snapshot taken by the copy job
// from one Dovecot goes back into an empty account on another.
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <algorithm>
#include <tuple>

#include "core/Names.h"
#include "engine/BackupTree.h"
#include "engine/FolderMetadata.h"
#include "mail/ImapCommands.h"
#include "platform/RunLock.h"
#include "tests/engine/RestoreHarness.h"
#include "tests/fixtures/ScriptedImapServer.h"

using namespace mk;
using mk::test::DovecotServer;
using mk::test::HeldMessage;
using mk::test::ScriptedImapServer;
using Harness = mk::test::RestoreHarnessWith<DovecotServer>;
using Kind = RestoreOutcome::Kind;

namespace {

// Sets an arrival time in March 2015, so `day` must be 1 to 31. The odd seconds show up a time
// that was cut to the minute.
DovecotServer::Message dated(DovecotServer::Message m, int day) {
    m.internalDate = QDateTime(QDate(2015, 3, day), QTime(8, 30, 15), Qt::UTC);
    return m;
}

QByteArray id(int n) { return DovecotServer::messageId(n); }

// Another message under the Message-ID of message(n).
DovecotServer::Message sameIdAs(int n) {
    // The replaced subject makes the message 8 bytes longer under the same Message-ID. This
    // depends on message() writing a subject that starts with "Message "; otherwise nothing is
    // replaced and both are equal.
    DovecotServer::Message m = DovecotServer::message(n);
    m.bytes.replace("Subject: Message ", "Subject: Another message ");
    return m;
}

// Two messages without a Message-ID, of one size and one arrival time.
QList<DovecotServer::Message> withoutIdPair(int n) {
    // n picks the day, so n = 1 gives 2 April 2015 for both. The two differ in one letter of the
    // subject, "no id 1A" against "no id 1B", so size, time and Date header can't tell them apart
    // and only the bytes can.
    const QDateTime date(QDate(2015, 4, 1 + n), QTime(9, 0), Qt::UTC);
    const QByteArray head =
        "Date: Tue, 03 May 2016 09:00:00 +0200\r\nSubject: no id " + QByteArray::number(n);
    return {{head + "A\r\n\r\nBody\r\n", 0, date}, {head + "B\r\n\r\nBody\r\n", 0, date}};
}

// Sorting makes the comparison independent of upload order, while duplicates stay in the list, so
// a message restored twice still shows.
QList<QByteArray> sortedBytes(const QList<DovecotServer::Message>& messages) {
    QList<QByteArray> bytes;
    for (const DovecotServer::Message& m : messages) bytes << m.bytes;
    std::sort(bytes.begin(), bytes.end());
    return bytes;
}

// The server's side of sortedBytes(). It goes through all values of the multimap, so messages that
// share a Message-ID are each counted.
QList<QByteArray> heldBytes(const DovecotServer& server, const QString& folder, QObject* context) {
    QList<QByteArray> bytes;
    for (const HeldMessage& m : test::heldIn(server, folder, context)) bytes << m.bytes;
    std::sort(bytes.begin(), bytes.end());
    return bytes;
}

// Each message as bytes with its flags, keywords and arrival time, in a stable order.
using Facts = QList<std::tuple<QByteArray, int, QStringList, qint64>>;
// Keywords are sorted because their order carries no meaning, and times are taken in whole
// seconds, which is all that IMAP's INTERNALDATE holds. The messages passed in need a valid
// arrival time: unlike expectHeld(), this does not fall back to the Date header.
Facts factsOf(const QList<DovecotServer::Message>& messages) {
    Facts facts;
    for (const DovecotServer::Message& m : messages) {
        QStringList keywords = m.keywords;
        keywords.sort();
        facts.append({m.bytes, m.flags, keywords, m.internalDate.toSecsSinceEpoch()});
    }
    std::sort(facts.begin(), facts.end());
    return facts;
}

// Must build its tuples just as factsOf() does, field for field and with sorted keywords, or equal
// mailboxes would compare as different.
Facts heldFacts(const DovecotServer& server, const QString& folder, QObject* context) {
    Facts facts;
    for (const HeldMessage& m : test::heldIn(server, folder, context)) {
        QStringList keywords = m.keywords;
        keywords.sort();
        facts.append({m.bytes, m.flags, keywords, m.internalDate.toSecsSinceEpoch()});
    }
    std::sort(facts.begin(), facts.end());
    return facts;
}

// The snapshot file that holds exactly these bytes.
QString fileHolding(const QString& snapshot, const QByteArray& bytes) {
    // Searches by content because a file's name can't tell which of two messages with one
    // Message-ID it holds. Returns an empty string when no file matches, which callers check
    // before they change the file.
    QDirIterator it(snapshot, {"*.eml"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll() == bytes) return file.fileName();
    }
    return {};
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

// The index and its WAL files: what a restore from a snapshot alone finds missing.
void removeIndex(const QString& path) {
    // The two side files have to go with the database, since SQLite could otherwise take a
    // leftover WAL for part of a new index. Results are ignored because the side files may not
    // exist.
    for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(path + suffix);
}

// Each message of the folder is held once with its bytes, flags, keywords and arrival time.
void expectHeld(DovecotServer& server, const QString& folder, const QList<DovecotServer::Message>& messages,
                QObject* context) {
    // Equal totals and a count of one for each Message-ID together rule out missing, doubled and
    // extra messages. A list may therefore hold one message without an ID, but no two that share
    // one. A failed check returns from this function alone, so a caller that goes on must ask
    // QTest::currentTestFailed().
    const QMultiMap<QString, HeldMessage> held = test::heldIn(server, folder, context);
    QCOMPARE(held.size(), messages.size());
    for (const DovecotServer::Message& m : messages) {
        const QString messageId = mail::messageHeaderOf(m.bytes).messageID;
        QCOMPARE(held.count(messageId), 1);
        const HeldMessage& got = held.value(messageId);
        QVERIFY(got.bytes == m.bytes);
        QCOMPARE(got.flags, m.flags);
        QCOMPARE(sorted(got.keywords), sorted(m.keywords));
        // Without an arrival time of its own, a message is expected to be dated by its Date
        // header. Tests use this by passing an empty internalDate.
        const QDateTime date =
            m.internalDate.isValid() ? m.internalDate : mail::messageHeaderOf(m.bytes).date;
        QCOMPARE(got.internalDate.toSecsSinceEpoch(), date.toSecsSinceEpoch());
    }
}

}  // namespace

// Tests fill the source server, take a snapshot of it, restore that into the target and then read
// the target back. What the engine reports is checked against what the server really holds. A new
// process is played by resetting the settings and making a new controller.
class RestoreTest : public QObject {
    Q_OBJECT
  private slots:
    void restoresEveryMessageIntoItsFolderOnce();
    void uploadsOnlyWhatIsMissing_data();
    void uploadsOnlyWhatIsMissing();
    void interruptedRestoreResumesWithoutDuplicates();
    void eachFileRestoredOnceUnlessDamaged_data();
    void eachFileRestoredOnceUnlessDamaged();
    void resumedAfterEveryFewUploadsLeavesEachMessageOnce();
    void serverLimits_data();
    void serverLimits();
    void cutOffRestoreIsSettledAtStart_data();
    void cutOffRestoreIsSettledAtStart();
    void secondRestoreIsRefused();
    void restoresWhatTheMailboxSaid_data();
    void restoresWhatTheMailboxSaid();
    void damagedFolderMetadataIsNotTrusted_data();
    void damagedFolderMetadataIsNotTrusted();
};

// Covers recorded folders, one that the target lacks and a file without a record, then runs the
// same restore again to show that nothing is uploaded twice.
void RestoreTest::restoresEveryMessageIntoItsFolderOnce() {
    Harness h;
    const auto seen = DovecotServer::Seen, flagged = DovecotServer::Flagged;
    // A message without a Message-ID is known again by its size and arrival time.
    const DovecotServer::Message withoutId{
        "Date: Tue, 03 May 2016 09:00:00 +0200\r\nSubject: no id\r\n\r\nBody\r\n", seen,
        QDateTime(QDate(2015, 3, 9), QTime(7, 0), Qt::UTC)};
    const QList<DovecotServer::Message> inbox{dated(DovecotServer::message(1, seen), 1),
                                              dated(DovecotServer::message(2, flagged), 2), withoutId};
    const DovecotServer::Message sent = dated(DovecotServer::message(3, seen | flagged), 3);
    const DovecotServer::Message archived = dated(DovecotServer::message(4), 4);
    h.source.seed("INBOX", inbox);
    h.source.seed("[Gmail]/Sent Mail", {sent});
    // Not on the target server: the restore makes it again.
    h.source.seed("Work/Archive/2015", {archived});
    QVERIFY(h.snapshot({"INBOX", "[Gmail]/Sent Mail", "Work/Archive/2015"}));
    // A file the index has no record of goes to the folder its place names.
    const QByteArray loose = DovecotServer::message(5, 0, 64, "loose").bytes;
    // Added after the snapshot was taken, so neither the index nor the list of copied folders
    // knows Work/Notes, and the directory is the one hint to its folder.
    QVERIFY(QDir().mkpath(h.snapshotFolder() + "/Work/Notes"));
    QFile file(h.snapshotFolder() + "/Work/Notes/loose.eml");
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(loose) == loose.size());
    // Closing flushes the buffered bytes to disk; the restore could otherwise read an empty or
    // partial file.
    file.close();

    std::optional<RestoreOutcome> outcome = h.restoreNow();
    QVERIFY(outcome);
    QVERIFY2(outcome->succeeded(), qPrintable(outcome->cause));
    // Three in INBOX, one sent, one archived and the loose file.
    QCOMPARE(outcome->counts.total, 6);
    QCOMPARE(outcome->counts.uploaded, 6);
    QCOMPARE(h.statusTexts,
             (QStringList{"starting restore...",
                          "Finished restore...\n6 of 6 messages (6 uploaded, 0 already there, 0 failed)"}));
    QVERIFY(!SettingsStore::standard().boolForKey(keys::RestoreRunning));

    expectHeld(h.target, "INBOX", inbox, &h.context);
    expectHeld(h.target, "[Gmail]/Sent Mail", {sent}, &h.context);
    expectHeld(h.target, "Work/Archive/2015", {archived}, &h.context);
    // Nothing recorded flags or an arrival time for the loose file, so it is expected without
    // flags and dated by its header.
    expectHeld(h.target, "Work/Notes", {{loose, 0, {}}}, &h.context);

    // Again: everything is there, nothing is uploaded.
    h.statusTexts.clear();
    outcome = h.restoreNow();
    QVERIFY(outcome && outcome->succeeded());
    QCOMPARE(outcome->counts.uploaded, 0);
    QCOMPARE(outcome->counts.alreadyThere, 6);
    // The whole list is compared: a run with nothing to upload reports its end without "starting
    // restore..." before it.
    QCOMPARE(h.statusTexts,
             QStringList{"Finished restore...\n6 of 6 messages (0 uploaded, 6 already there, 0 failed)"});
    expectHeld(h.target, "INBOX", inbox, &h.context);
}

void RestoreTest::uploadsOnlyWhatIsMissing_data() {
    QTest::addColumn<int>("onServer");  // of the three messages, how many the target holds already
    QTest::addColumn<bool>("notifications");
    QTest::addColumn<QStringList>("notified");
    // The first number is what was uploaded, the second what was found. With one of three on the
    // server, arg(2).arg(1) gives "2 uploaded, 1 already there".
    const QString completed =
        QStringLiteral("Restore completed: 3 of 3 messages (%1 uploaded, %2 already there, 0 failed)");
    QTest::addRow("none there, notifications on")
        << 0 << true << QStringList{"Restore started", completed.arg(3).arg(0)};
    QTest::addRow("one there, notifications on")
        << 1 << true << QStringList{"Restore started", completed.arg(2).arg(1)};
    // With nothing to upload, "Restore started" is left out and the completed text comes alone.
    QTest::addRow("all there, notifications on") << 3 << true << QStringList{completed.arg(0).arg(3)};
    QTest::addRow("one there, notifications off") << 1 << false << QStringList{};
}

void RestoreTest::uploadsOnlyWhatIsMissing() {
    QFETCH(int, onServer);
    QFETCH(bool, notifications);
    QFETCH(QStringList, notified);
    Harness h;
    QList<DovecotServer::Message> messages;
    for (int n = 1; n <= 3; ++n) messages << DovecotServer::message(n);
    h.source.seed("INBOX", messages);
    // mid(0, onServer) puts the first messages on the target: for 1, message(1) is there and 2 and
    // 3 are missing.
    h.target.seed("INBOX", messages.mid(0, onServer));
    QVERIFY(h.snapshot({"INBOX"}));
    SettingsStore::standard().setInteger(keys::NotificationEnabled, notifications ? 1 : 0);

    const std::optional<RestoreOutcome> outcome = h.restoreNow();
    QVERIFY(outcome && outcome->succeeded());
    QCOMPARE(outcome->counts.uploaded, 3 - onServer);
    QCOMPARE(outcome->counts.alreadyThere, onServer);
    QCOMPARE(h.notifier.texts, notified);
    const QMultiMap<QString, HeldMessage> held = test::heldIn(h.target, "INBOX", &h.context);
    // The end state is the same in each row, three messages held once, however the work was split.
    QCOMPARE(held.size(), 3);
    for (int n = 1; n <= 3; ++n) QCOMPARE(held.count(id(n)), 1);
}

// Goes through three stages on one snapshot: a quit before any upload, a quit after three, and a
// resume by a new controller that must complete the twelve without doubles.
void RestoreTest::interruptedRestoreResumesWithoutDuplicates() {
    Harness h;
    QList<DovecotServer::Message> messages;
    for (int n = 1; n <= 12; ++n) messages << DovecotServer::message(n, DovecotServer::Seen);
    h.source.seed("INBOX", messages);
    QVERIFY(h.snapshot({"INBOX"}));
    SettingsStore& settings = SettingsStore::standard();
    settings.setInteger(keys::NotificationEnabled, 1);

    // Quitting before any upload completed leaves nothing to resume.
    std::optional<RestoreOutcome> outcome = h.run([&] {
        const bool started = h.restore->start(h.source.user(), h.source.password());
        EventBus::defaultCenter().post(events::RestoreBeforeQuit);
        return started;
    });
    QVERIFY(outcome);
    QCOMPARE(outcome->kind, Kind::Interrupted);
    QVERIFY(!settings.boolForKey(keys::Interrupted));

    // Quitting after some uploads: uploads in flight are dropped, the restore is recorded.
    QObject::connect(h.restore.get(), &RestoreController::status, &h.context, [&](const RunStatus& s) {
        if (s.phase == RunPhase::Progress && h.restore->counts().uploaded == 3)
            EventBus::defaultCenter().post(events::RestoreBeforeQuit);
    });
    outcome = h.restoreNow();
    QVERIFY(outcome);
    QCOMPARE(outcome->kind, Kind::Interrupted);
    // Exactly 3: uploads in flight at the quit are not counted, even if the server goes on to
    // store them.
    QCOMPARE(outcome->counts.uploaded, 3);
    QVERIFY(settings.boolForKey(keys::Interrupted));
    QVERIFY(!settings.boolForKey(keys::RestoreRunning));
    QVERIFY2(h.notifier.texts.last().startsWith("Restore interrupted: 3 of 12 messages (3 uploaded, "),
             qPrintable(h.notifier.texts.last()));
    // An upload that was in flight may still be stored by the server after the
    // connection dropped; the resume then finds it there.
    QVERIFY2(h.target.waitForSessionsToEnd(), qPrintable(h.target.log()));

    // The next process resumes exactly that restore.
    SettingsStore::resetStandard();
    // The settings store was just reset, so the new controller sees what was saved and not what
    // the last one held in memory. From here on the test calls SettingsStore::standard() again and
    // no longer uses the earlier reference.
    h.makeController();
    const std::optional<InterruptedRestore> pending = RestoreController::interruptedRestore();
    QVERIFY(pending);
    QCOMPARE(pending->address, h.source.user());
    QCOMPARE(pending->backupFolder, h.backupFolder());
    // How far it got and when, for "Resume from:".
    QCOMPARE(pending->done, 3);
    QCOMPARE(pending->total, 12);
    QVERIFY(pending->stoppedAt.isValid() && pending->snapshotDate.isValid());
    QVERIFY2(pending->description().startsWith(h.source.user() + " \u2014 snapshot ") &&
                 pending->description().endsWith(", 3 of 12"),
             qPrintable(pending->description()));
    h.notifier.texts.clear();
    // Just the password is handed over: the address, backup folder and snapshot come from the
    // saved record.
    outcome = h.run([&] { return h.restore->resume(h.source.password()); });
    QVERIFY(outcome && outcome->succeeded());
    QVERIFY(outcome->resumed);
    // How the twelve split up is not fixed. Three were counted before the quit, but an upload in
    // flight may have landed as well, so the number found is at least 3 and the sum is what must
    // hold.
    QCOMPARE(outcome->counts.uploaded + outcome->counts.alreadyThere, 12);
    QVERIFY(outcome->counts.alreadyThere >= 3);
    QCOMPARE(h.notifier.texts.size(), 2);
    QCOMPARE(h.notifier.texts.first(), QStringLiteral("Resume restore"));
    QVERIFY2(h.notifier.texts.last().startsWith("Restore completed: 12 of 12 messages ("),
             qPrintable(h.notifier.texts.last()));
    // A completed resume must clear both the flag and the record, or the finished restore would be
    // offered again.
    QVERIFY(!SettingsStore::standard().boolForKey(keys::Interrupted));
    QVERIFY(!RestoreController::interruptedRestore());

    const QMultiMap<QString, HeldMessage> held = test::heldIn(h.target, "INBOX", &h.context);
    // Twelve in total and one under each Message-ID: an upload that was dropped but stored by the
    // server was not sent a second time.
    QCOMPARE(held.size(), 12);
    for (int n = 1; n <= 12; ++n) QCOMPARE(held.count(id(n)), 1);
}

// The numbers start from the six messages in the test: three plain ones, a second one under the ID
// of message 3, and a pair without IDs. A row's change adds a file or spoils one of them.
void RestoreTest::eachFileRestoredOnceUnlessDamaged_data() {
    QTest::addColumn<bool>("alreadyThere");  // the account holds every message before the restore
    QTest::addColumn<QString>("change");     // made to the snapshot before the restore
    QTest::addColumn<int>("uploaded");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<int>("damaged");
    QTest::addRow("same-ID and ID-less pairs into an empty account") << false << "" << 6 << 0 << 0;
    QTest::addRow("same-ID and ID-less pairs already there") << true << "" << 0 << 6 << 0;
    // Seven files for six messages: the copy counts as already there once its twin is uploaded.
    QTest::addRow("stray exact copy") << false << "copy" << 6 << 1 << 0;
    // Five good files are left; the sixth is reported as damaged and not uploaded. The random file
    // further down is a seventh, so all six messages still go up.
    QTest::addRow("truncated file") << false << "truncate" << 5 << 0 << 1;
    QTest::addRow("flipped byte") << false << "flip" << 5 << 0 << 1;
    QTest::addRow("random bytes without a record") << false << "random" << 6 << 0 << 1;
}

// Of two files with one Message-ID, or two without one of one size and date,
// each is restored; an exact copy is uploaded once; a damaged file never.
void RestoreTest::eachFileRestoredOnceUnlessDamaged() {
    QFETCH(bool, alreadyThere);
    QFETCH(QString, change);
    QFETCH(int, uploaded);
    QFETCH(int, skipped);
    QFETCH(int, damaged);
    Harness h;
    // messages.at(1) is message(2), which shares neither ID nor size and date by design, so the
    // changes below leave the two pairs untouched.
    const QList<DovecotServer::Message> messages =
        QList<DovecotServer::Message>{DovecotServer::message(1), DovecotServer::message(2),
                                      DovecotServer::message(3), sameIdAs(3)} +
        withoutIdPair(1);
    h.source.seed("INBOX", messages);
    if (alreadyThere) h.target.seed("INBOX", messages);
    QVERIFY(h.snapshot({"INBOX"}));
    // Has to be looked up before any change, because the file is found by its original bytes.
    const QString second = fileHolding(h.snapshotFolder(), messages.at(1).bytes);
    QVERIFY(!second.isEmpty());
    QList<DovecotServer::Message> expected = messages;
    QString damagedFile;
    if (change == "copy") {
        // chopped(4) takes off ".eml", so "name.eml" is copied to "name copy.eml" in the same
        // directory.
        QVERIFY(QFile::copy(second, second.chopped(4) + " copy.eml"));
    } else if (change == "truncate" || change == "flip") {
        QByteArray bytes = messages.at(1).bytes;
        // Truncating changes the size. The flip keeps it: "Message-ID: <" is 13 characters long,
        // so the byte 13 places on is the first of the ID itself, and the file then claims another
        // Message-ID.
        if (change == "truncate")
            bytes.truncate(bytes.size() / 2);
        else
            bytes[bytes.indexOf("Message-ID: <") + 13] ^= 0x01;
        QVERIFY(writeFile(second, bytes));
        damagedFile = second;
        // The source message is lost with its file, so it is not expected on the target. The
        // random file replaces nothing, and its branch leaves the list whole.
        expected.removeAt(1);
    } else if (change == "random") {
        // The fixed seed 22 gives the same 2000 bytes in each run, so a failure can be repeated.
        QByteArray noise(2000, Qt::Uninitialized);
        QRandomGenerator random(22);
        for (char& c : noise) c = char(random.bounded(256));
        damagedFile = QFileInfo(second).path() + "/noise.eml";
        QVERIFY(writeFile(damagedFile, noise));
    }
    // Outcomes name damaged files relative to the backup folder; the + 1 skips the slash. In rows
    // without damage this is empty and not used.
    const QString damagedPath = damagedFile.mid(h.backupFolder().size() + 1);

    // Once, then again: a damaged file is not uploaded by a later run either.
    for (int run = 0; run < 2; ++run) {
        h.statusTexts.clear();
        const std::optional<RestoreOutcome> outcome = h.restoreNow();
        QVERIFY(outcome);
        // Checked on both runs and by exact bytes, so a spoiled file that slipped through would
        // show as an extra entry.
        QCOMPARE(heldBytes(h.target, "INBOX", &h.context), sortedBytes(expected));
        QCOMPARE(outcome->counts.damaged, damaged);
        if (damaged) {
            // One damaged file makes the whole outcome Failed, although the good messages were
            // uploaded.
            QCOMPARE(outcome->kind, Kind::Failed);
            QCOMPARE(outcome->counts.failed, damaged);
            QCOMPARE(outcome->damaged, QStringList{damagedPath});
            QVERIFY2(h.statusTexts.last().contains("Damaged, not uploaded: " + damagedPath),
                     qPrintable(h.statusTexts.last()));
            QVERIFY(outcome->counts.summary().endsWith("(1 damaged)"));
        } else {
            QVERIFY2(outcome->succeeded(), qPrintable(outcome->cause));
        }
        // The expected counts fit an untouched target, so they apply to the first run. On the
        // second, the good messages are there already and nothing may be uploaded.
        if (run == 0) {
            QCOMPARE(outcome->counts.uploaded, uploaded);
            QCOMPARE(outcome->counts.alreadyThere, skipped);
        } else {
            QCOMPARE(outcome->counts.uploaded, 0);
        }
    }
}

// The headline: a folder of same-ID pairs, messages without an ID and plain
// ones, stopped after the first upload of every run (uploads in flight are
// dropped, some of them already on the server) and resumed by a new engine
// each time, ends with every message on the server exactly once.
void RestoreTest::resumedAfterEveryFewUploadsLeavesEachMessageOnce() {
    // Builds 5 x 2 + 3 x 2 + 4 = 20 messages, so that pairs by ID, pairs without an ID and plain
    // messages are all caught by some interruption.
    Harness h;
    QList<DovecotServer::Message> messages;
    for (int n = 1; n <= 5; ++n) messages << DovecotServer::message(n, DovecotServer::Seen) << sameIdAs(n);
    for (int n = 1; n <= 3; ++n) messages << withoutIdPair(n);
    for (int n = 6; n <= 9; ++n) messages << DovecotServer::message(n);
    // What the mailbox said of each message must come back with it, whichever run uploaded it.
    for (qsizetype i = 0; i < messages.size(); ++i) {
        DovecotServer::Message& m = messages[i];
        // The remainders spread the marks unevenly over the list. Where two rules meet, the later
        // one wins: i = 9 first gets $label1, then $label2 and Junk instead, as 9 % 4 is 1.
        if (i % 3 == 0) m.keywords = QStringList{"$label1"};
        if (i % 4 == 1) m.keywords = QStringList{"$label2", "Junk"};
        if (i % 5 == 2) m.flags |= DovecotServer::Flagged;
        // Messages without a time get one that is i hours after 10:00, so i = 1 gives 11:00. Pairs
        // without an ID have theirs already and keep it, since sharing one time is what makes them
        // hard to tell apart.
        if (!m.internalDate.isValid())
            m.internalDate = QDateTime(QDate(2014, 1, 1), QTime(10, 0), Qt::UTC).addSecs(3600 * i);
    }
    h.source.seed("INBOX", messages);
    QVERIFY(h.snapshot({"INBOX"}));

    int interruptions = 0;
    std::optional<RestoreOutcome> outcome;
    // A bound, not the expected number: if the restore made no progress, the loop would end with
    // the outcome still Interrupted and the check after it would fail.
    for (int run = 0; run < 40; ++run) {
        if (run > 0) {
            // The uploads dropped with the last run's connection are settled on the server first.
            QVERIFY2(h.target.waitForSessionsToEnd(), qPrintable(h.target.log()));
            SettingsStore::resetStandard();
            // Built after the wait and the settings reset, so this engine starts from the saved
            // record and from a mailbox that no longer changes.
            h.makeController();
        }
        // Connected anew in each run, because the controller is a new one. The count is that of
        // the current run, so each run stops at its own first upload.
        QObject::connect(h.restore.get(), &RestoreController::status, &h.context, [&](const RunStatus& s) {
            if (s.phase == RunPhase::Progress && h.restore->counts().uploaded == 1) h.restore->interrupt();
        });
        outcome = h.run([&] {
            return run == 0 ? h.restore->start(h.source.user(), h.source.password())
                            : h.restore->resume(h.source.password());
        });
        QVERIFY(outcome);
        // Any end but an interruption leaves the loop, a failure too; the check after the loop
        // tells them apart.
        if (outcome->kind != Kind::Interrupted) break;
        QVERIFY(RestoreController::interruptedRestore());
        ++interruptions;
    }
    QVERIFY2(outcome->succeeded(), qPrintable(outcome->cause));
    // Shows that the test did what it claims. Had the stop not taken effect, the first run would
    // have uploaded everything and the comparison below would prove nothing about resuming.
    QVERIFY2(interruptions >= 12, qPrintable(QString::number(interruptions)));
    // Compares flags, keywords and times as well as bytes, so a message uploaded by a late run
    // must carry its marks just as one from the first run does.
    QCOMPARE(heldFacts(h.target, "INBOX", &h.context), factsOf(messages));

    // Completed: a fresh restore finds every message there.
    outcome = h.restoreNow();
    // With the record settled, this starts from scratch and must recognise all twenty from the
    // server's side, both halves of each pair included.
    QVERIFY(outcome && outcome->succeeded());
    QCOMPARE(outcome->counts.uploaded, 0);
    QCOMPARE(heldBytes(h.target, "INBOX", &h.context), sortedBytes(messages));
}

// In these rows 0 means that no limit is set, and an empty refusal that uploads are not refused.
void RestoreTest::serverLimits_data() {
    QTest::addColumn<quint64>("appendLimit");
    QTest::addColumn<QByteArray>("refusal");  // of every upload after the first
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("uploaded");
    QTest::addColumn<bool>("interrupted");
    // Message 2 is over the 2000 bytes, so 1 and 3 are uploaded. A later run would meet the same
    // limit, so this ends as Failed and is not kept for a resume.
    QTest::addRow("larger than APPENDLIMIT")
        << quint64(2000) << QByteArray() << int(Kind::Failed) << 2 << false;
    // A full mailbox or a throttled account concerns the account and not one message, so the run
    // stops after its single upload and is recorded for a resume.
    QTest::addRow("over quota") << quint64(0)
                                << QByteArray("[OVERQUOTA] Quota exceeded (mailbox for user is full)")
                                << int(Kind::Interrupted) << 1 << true;
    QTest::addRow("throttled") << quint64(0)
                               << QByteArray(
                                      "[ALERT] Account exceeded command or bandwidth limits. (Failure)")
                               << int(Kind::Interrupted) << 1 << true;
}

void RestoreTest::serverLimits() {
    QFETCH(quint64, appendLimit);
    QFETCH(QByteArray, refusal);
    QFETCH(int, kind);
    QFETCH(int, uploaded);
    QFETCH(bool, interrupted);
    // Uses the scripted server because the test has to set the limit and the refusal text itself.
    test::RestoreHarnessWith<ScriptedImapServer> h;
    h.source.seed("INBOX",
                  {DovecotServer::message(1), DovecotServer::message(2, 0, 5000), DovecotServer::message(3)});
    if (appendLimit) h.target.setAppendLimit(appendLimit);
    if (!refusal.isEmpty()) h.target.refuseAppendsAfter(1, refusal);
    QVERIFY(h.snapshot({"INBOX"}));
    // With one upload at a time, the order is fixed and the refusal meets the second message,
    // which makes the uploaded count exact.
    h.restore->setUploadsInFlight(1);

    const std::optional<RestoreOutcome> outcome = h.restoreNow();
    QVERIFY(outcome);
    QCOMPARE(int(outcome->kind), kind);
    QCOMPARE(outcome->counts.uploaded, uploaded);
    // The engine's own count must agree with what the server stored.
    QCOMPARE(h.target.messages("INBOX").size(), uploaded);
    QCOMPARE(SettingsStore::standard().boolForKey(keys::Interrupted), interrupted);
    QVERIFY(h.statusTexts.last() != QStringLiteral("Finished restore..."));
    QVERIFY2(!outcome->cause.isEmpty(), "the end says why");
    if (interrupted)
        QVERIFY(h.statusTexts.last().startsWith("Restore Account Task \nInterrupted Restore operation"));
}

// Without a record the flag is still cleared, but there is nothing to offer for a resume. With the
// lock held elsewhere, flag and record belong to a live restore and must be left as they are.
void RestoreTest::cutOffRestoreIsSettledAtStart_data() {
    QTest::addColumn<bool>("recorded");       // the cut-off process had said which restore ran
    QTest::addColumn<bool>("runsElsewhere");  // another process holds the restore lock
    QTest::addColumn<bool>("interrupted");
    QTest::addColumn<bool>("stillRunning");
    QTest::addRow("cut off") << true << false << true << false;
    QTest::addRow("cut off, which one unknown") << false << false << false << false;
    QTest::addRow("running in another process") << true << true << false << true;
}

// "RestoreRunning" found set at start, with no restore running anywhere, is
// a restore cut off with its process: recorded as interrupted, so it can be
// resumed, and cleared.
void RestoreTest::cutOffRestoreIsSettledAtStart() {
    QFETCH(bool, recorded);
    QFETCH(bool, runsElsewhere);
    QFETCH(bool, interrupted);
    QFETCH(bool, stillRunning);
    Harness h;
    SettingsStore& settings = SettingsStore::standard();
    settings.setInteger(keys::NotificationEnabled, 1);
    // Set by hand to stand for a process that died: a restore that ends in order clears this flag
    // itself.
    settings.setBool(keys::RestoreRunning, true);
    // The record a running restore leaves behind, with its last count of 7 out of 20. The same
    // address, folders and numbers must come back out of interruptedRestore().
    const QVariantMap running{{"Emailid", "alice@example.com"},
                              {"FilePath", h.backupFolder()},
                              {"SnapshotPath", h.snapshotFolder()},
                              {"MessageDone", 7},
                              {"MessageTotal", 20}};
    if (recorded) settings.setObject(keys::RunningRestore, running);
    // The optional keeps the lock held until the test ends, and it is taken before the controller
    // looks. In the other rows it stays empty and the lock is free.
    std::optional<RunLock> other;
    if (runsElsewhere) other = RunLock::tryAcquireRestore();
    h.makeController();
    h.restore->settleCutOffRestore();

    QCOMPARE(settings.boolForKey(keys::Interrupted), interrupted);
    QCOMPARE(settings.boolForKey(keys::RestoreRunning), stillRunning);
    // The running record shares the fate of the flag: removed once the restore is settled, kept
    // while another process is using it.
    QCOMPARE(settings.objectForKey(keys::RunningRestore).isValid(), stillRunning);
    // The notice is given just when a restore was recorded as interrupted; clearing a flag without
    // a record is silent.
    QCOMPARE(h.notifier.texts, interrupted ? QStringList{"Restore interrupted"} : QStringList{});
    if (interrupted) {
        const std::optional<InterruptedRestore> pending = RestoreController::interruptedRestore();
        QVERIFY(pending);
        QCOMPARE(pending->address, QStringLiteral("alice@example.com"));
        QCOMPARE(pending->backupFolder, h.backupFolder());
        QCOMPARE(pending->snapshotFolder, h.snapshotFolder());
        // When it stopped died with it; how far it got is its last count.
        QCOMPARE(pending->description(), QStringLiteral("alice@example.com \u2014 cut off, 7 of 20"));
    }
}

// Another restore holds the lock (another process, or another engine here):
// this one does not begin, says why, and uploads nothing.
void RestoreTest::secondRestoreIsRefused() {
    // The lock is taken after the snapshot and given back halfway, so one controller meets both
    // the refusal and the free lock.
    Harness h;
    h.source.seed("INBOX", {DovecotServer::message(1)});
    QVERIFY(h.snapshot({"INBOX"}));
    RunLock other = RunLock::tryAcquireRestore();
    QVERIFY(other);
    std::optional<RestoreOutcome> outcome = h.restoreNow();
    QVERIFY(outcome);
    QCOMPARE(outcome->kind, Kind::Failed);
    QCOMPARE(outcome->cause, RunLock::restoreRunningText());
    QVERIFY(h.statusTexts.last().contains(RunLock::restoreRunningText()));
    // A refused start must not leave the engine marked as running, or the second attempt below
    // could not begin.
    QVERIFY(!h.restore->isRunning());
    QCOMPARE(test::heldIn(h.target, "INBOX", &h.context).size(), 0);

    // Once the lock is free, the same controller restores normally: the refusal left no state
    // behind.
    other.release();
    outcome = h.restoreNow();
    QVERIFY(outcome && outcome->succeeded());
    QCOMPARE(test::heldIn(h.target, "INBOX", &h.context).size(), 1);
}

// Both rows expect the same result, so what the index knows must also be found in the snapshot
// itself.
void RestoreTest::restoresWhatTheMailboxSaid_data() {
    QTest::addColumn<bool>("indexKept");
    QTest::addRow("with the index") << true;
    QTest::addRow("from the snapshot alone") << false;
}

// Flags, keywords and arrival times come back, and folders whose names the
// snapshot's directories could not keep as they are (a leading dot, a name
// longer than a file name may be) come back under their own names.
void RestoreTest::restoresWhatTheMailboxSaid() {
    QFETCH(bool, indexKept);
    Harness h;
    DovecotServer::Message labelled = dated(DovecotServer::message(1, DovecotServer::Seen), 1);
    labelled.keywords = QStringList{"$label1", "Junk"};
    DovecotServer::Message forwarded =
        dated(DovecotServer::message(2, DovecotServer::Flagged | DovecotServer::Forwarded), 2);
    forwarded.keywords = QStringList{"$label2"};
    DovecotServer::Message hidden = dated(DovecotServer::message(3, DovecotServer::Answered), 3);
    hidden.keywords = QStringList{"$label1"};
    const DovecotServer::Message plain = dated(DovecotServer::message(4, DovecotServer::Seen), 4);
    // 12 characters and 188 times x make 200; the check that follows keeps the sum honest if the
    // prefix is changed.
    const QString longName = QString("Long folder ").append(QString(188, 'x'));
    QCOMPARE(longName.size(), 200);
    h.source.seed("INBOX", {labelled, forwarded});
    h.source.seed(".hidden", {hidden});
    h.source.seed(longName, {plain});
    QVERIFY(h.snapshot({"INBOX", ".hidden", longName}));
    // Removed after the snapshot and before the restore, which leaves the engine the snapshot's
    // own files to learn names, flags and times from.
    if (!indexKept) removeIndex(h.indexPath());

    const std::optional<RestoreOutcome> outcome = h.restoreNow();
    QVERIFY(outcome);
    QVERIFY2(outcome->succeeded(), qPrintable(outcome->cause));
    QCOMPARE(outcome->counts.uploaded, 4);
    for (const auto& [folder, messages] : QList<std::pair<QString, QList<DovecotServer::Message>>>{
             {"INBOX", {labelled, forwarded}}, {".hidden", {hidden}}, {longName, {plain}}}) {
        expectHeld(h.target, folder, messages, &h.context);
        // A failed check inside expectHeld() returns from that function alone. Without this line
        // the loop would go on and bury the first failure under later ones.
        if (QTest::currentTestFailed()) return;
    }
}

// Each row spoils one property and keeps the rest as plausible as it can, so that this property
// must be the reason the file is ignored. @NAME@ stands for the message's file name, filled in by
// the test.
void RestoreTest::damagedFolderMetadataIsNotTrusted_data() {
    QTest::addColumn<QByteArray>("metadata");  // empty: a link to a whole one elsewhere
    QTest::addColumn<qint64>("size");          // more than the bytes: a file that large
    // Left open after "folder": so that a row can finish it with the right folder or a wrong one.
    // The header takes one line, and each message follows as a JSON object on its own line.
    const QByteArray head = R"({"format": "Morrowkeep snapshot folder", "version": 1, "folder": )";
    const QByteArray plans = head + R"("Work/Plans"})" + "\n";
    QTest::addRow("not JSON") << QByteArray("{\"format\": \"Morrowkeep snapshot") << qint64(0);
    // One byte over the limit. The content is just "{}"; the test stretches the file to this size.
    QTest::addRow("too large") << QByteArray("{}") << folder_metadata::kMaxBytes + 1;
    // The flags are a string where a list belongs; header and file name are right.
    QTest::addRow("wrong types") << plans + R"({"file": "@NAME@", "flags": "\\Seen"})" << qint64(0);
    // Names INBOX from within the directory of Work/Plans. If it were believed, the message would
    // land in INBOX, which the last check of the test looks for.
    QTest::addRow("another folder's name")
        << head + R"("INBOX"})" + "\n" + R"({"file": "@NAME@", "flags": ["\\Seen"]})" << qint64(0);
    QTest::addRow("a path for a name")
        << plans + R"({"file": "../@NAME@", "flags": ["\\Seen"]})" << qint64(0);
    QTest::addRow("a link") << QByteArray() << qint64(0);
}

// A metadata file that is damaged, made by hand or pointing elsewhere is
// ignored: the message goes where its place in the snapshot says, without
// flags, dated by its header.
void RestoreTest::damagedFolderMetadataIsNotTrusted() {
    QFETCH(QByteArray, metadata);
    QFETCH(qint64, size);
    Harness h;
    DovecotServer::Message message = dated(DovecotServer::message(1, DovecotServer::Seen), 1);
    message.keywords = QStringList{"$label1"};
    h.source.seed("Work/Plans", {message});
    QVERIFY(h.snapshot({"Work/Plans"}));
    // Without the index, the metadata file is the one remaining source of flags and arrival time,
    // so ignoring it shows in the result.
    removeIndex(h.indexPath());
    const QString directory = h.snapshotFolder() + "/Work/Plans";
    const QString file = directory + "/" + folder_metadata::kFileName;
    // Makes sure the snapshot did write the file under this name; otherwise the rows would test a
    // file that is not read at all.
    QVERIFY(QFile::exists(file));
    if (metadata.isEmpty()) {
        // The file behind the link is the whole and valid one, so being a link is the sole reason
        // left to ignore it.
        QVERIFY(QFile::rename(file, h.home.path() + "/elsewhere.json"));
        QVERIFY(QFile::link(h.home.path() + "/elsewhere.json", file));
    } else {
        // Gives the entry the name the message's file really has, built from its Message-ID. A
        // mismatched name would make the entry harmless for the wrong reason.
        metadata.replace("@NAME@", backup_tree::safeIdComponent(id(1)).toUtf8() + ".eml");
        QFile damaged(file);
        QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(damaged.write(metadata), metadata.size());
        // Stretches the file past what was written, which spares the test building that much
        // content.
        if (size > metadata.size()) QVERIFY(damaged.resize(size));
    }

    const std::optional<RestoreOutcome> outcome = h.restoreNow();
    QVERIFY(outcome);
    QVERIFY2(outcome->succeeded(), qPrintable(outcome->cause));
    QCOMPARE(outcome->counts.uploaded, 1);
    // The message was seeded as Seen, with $label1 and a time in 2015. None of these may come
    // back: no flags, no keywords, and the date from its header.
    expectHeld(h.target, "Work/Plans", {{message.bytes, 0, {}, {}}}, &h.context);
    if (QTest::currentTestFailed()) return;
    // Together with the check above, this shows that the message went to the folder of its
    // directory and to no INBOX copy besides.
    QVERIFY(test::heldIn(h.target, "INBOX", &h.context).isEmpty());
}

QTEST_GUILESS_MAIN(RestoreTest)
#include "tst_restore.moc"
