// What a listed message needs, decided from its records alone: a message is
// one message by what the server says of it (Gmail's id, its UID in its
// folder), never by its Message-ID, day and size alone.
#include <QTest>
#include <QTimeZone>

#include "engine/CopyPlan.h"

using namespace mk;
using copy_plan::Action;

namespace {

// 1462266000 is 2016-05-03 09:00:00 UTC, the day that also stands in the path record() gives out.
const QDateTime kReceived = QDateTime::fromSecsSinceEpoch(1462266000, QTimeZone::utc());

// Address, Message-ID and path are the same in each record made here, so a row's outcome rests on
// the arguments alone. The defaults mean "no Gmail id" and "received with the listed message".
FolderInfo record(const QString& folder, quint32 uidValidity, quint32 uid, qint64 size, quint64 gmailId = 0,
                  QDateTime received = kReceived) {
    FolderInfo r(QStringLiteral("a@b.c"), folder, QStringLiteral("x@y"), 0);
    r.path = QStringLiteral("Morrowkeep/a@b.c/2016/05/20160503-x@y.eml");
    r.uidValidity = uidValidity;
    r.uid = uid;
    r.size = size;
    r.gmailMessageId = gmailId;
    r.internalDate = received;
    return r;
}

}  // namespace

// QTest keeps column values by their meta type, so addColumn<Action> and QFETCH need Action
// declared, at global scope and ahead of their use.
Q_DECLARE_METATYPE(mk::copy_plan::Action)

class CopyPlanTest : public QObject {
    Q_OBJECT
  private slots:
    void decide_data();
    void decide();
};

void CopyPlanTest::decide_data() {
    QTest::addColumn<QList<FolderInfo>>("planned");
    QTest::addColumn<QList<FolderInfo>>("stored");
    // The answer decide() gets when it asks whether a record's file exists, whichever path it asks
    // about.
    QTest::addColumn<bool>("fileThere");
    QTest::addColumn<bool>("unrecordedFileFits");
    QTest::addColumn<Action>("action");
    QTest::addColumn<bool>("storedButGone");
    // An input like the first four, though it stands last: the id of the listed message, 0 where
    // the server gives none.
    QTest::addColumn<quint64>("gmailId");

    // The listed message: INBOX UIDVALIDITY 7, UID 2, 100 bytes, received at kReceived.
    using L = QList<FolderInfo>;
    QTest::addRow("its own record") << L{} << L{record("INBOX", 7, 2, 100)} << true << false
                                    << Action::InPlace << false << quint64(0);
    // UID 1 and UID 2 under one UIDVALIDITY are two messages by IMAP's rules, so equal Message-ID,
    // size and time must not join them.
    QTest::addRow("another UID of its folder: another message, whatever its size")
        << L{} << L{record("INBOX", 7, 1, 100)} << true << false << Action::Download << false << quint64(0);
    // Both file answers are true and the plan is still a download: the file of that name belongs
    // to the message already planned.
    QTest::addRow("planned in this run under another UID of its folder")
        << L{record("INBOX", 7, 1, 100)} << L{} << true << true << Action::Download << false << quint64(0);
    QTest::addRow("planned in this run from another label")
        << L{record("Work", 3, 9, 100)} << L{} << true << false << Action::InPlace << false << quint64(0);
    QTest::addRow("stored from another label")
        << L{} << L{record("Work", 3, 9, 100)} << true << false << Action::InPlace << false << quint64(0);
    QTest::addRow("another label, received at another time")
        << L{} << L{record("Work", 3, 9, 100, 0, kReceived.addSecs(60))} << true << false << Action::Download
        << false << quint64(0);
    QTest::addRow("another label, another size")
        << L{} << L{record("Work", 3, 9, 101)} << true << false << Action::Download << false << quint64(0);
    // UIDs 40 and 2 belong to different numberings, 6 and 7, and can't be compared. The match
    // falls back to size and time, as for another label.
    QTest::addRow("its folder renumbered (new UIDVALIDITY)")
        << L{} << L{record("INBOX", 6, 40, 100)} << true << false << Action::InPlace << false << quint64(0);
    // A size of -1 is unknown, not a wildcard: without a size to compare, the record can't prove
    // the match.
    QTest::addRow("a record kept before sizes were")
        << L{} << L{record("Work", 3, 9, -1)} << true << false << Action::Download << false << quint64(0);
    // The record matches exactly, so a fitting unrecorded file does not turn this into RecordOnly.
    QTest::addRow("its record, its file removed by hand")
        << L{} << L{record("INBOX", 7, 2, 100)} << false << true << Action::Download << true << quint64(0);
    QTest::addRow("a file of its name and size that no record names")
        << L{} << L{} << true << true << Action::RecordOnly << false << quint64(0);
    // Id 55 on both sides outweighs 250 against 100 bytes and a day between the times. In the next
    // row, 56 against 55 outweighs equal size and time.
    QTest::addRow("Gmail's id: the same message in another label, whatever else")
        << L{} << L{record("Work", 3, 9, 250, 55, kReceived.addDays(1))} << true << false << Action::InPlace
        << false << quint64(55);
    QTest::addRow("Gmail's id: another message of the same Message-ID, day and size")
        << L{} << L{record("Work", 3, 9, 100, 56)} << true << false << Action::Download << false
        << quint64(55);
    // Records rebuilt from the backup folder: a file's Message-ID, size and digest only.
    const FolderInfo fromTree = record(QStringLiteral(""), 0, 0, 100, 0, QDateTime());
    FolderInfo otherFromTree = fromTree;
    otherFromTree.path = QStringLiteral("Morrowkeep/a@b.c/2016/05/20160503-x@y-0a1b2c3d.eml");
    QTest::addRow("a file found in the tree, of its size")
        << L{} << L{fromTree} << true << false << Action::InPlace << false << quint64(0);
    QTest::addRow("a file found in the tree, of another size")
        << L{} << L{record(QStringLiteral(""), 0, 0, 101, 0, QDateTime())} << true << false
        << Action::Download << false << quint64(0);
    // Size is all such a record can be matched by. With two candidates of 100 bytes it no longer
    // picks one, so the message is fetched.
    QTest::addRow("two files found in the tree that both fit: their bytes decide")
        << L{} << L{fromTree, otherFromTree} << true << false << Action::Download << false << quint64(0);
    QTest::addRow("nothing known") << L{} << L{} << true << false << Action::Download << false << quint64(0);
}

void CopyPlanTest::decide() {
    QFETCH(QList<FolderInfo>, planned);
    QFETCH(QList<FolderInfo>, stored);
    QFETCH(bool, fileThere);
    QFETCH(bool, unrecordedFileFits);
    QFETCH(Action, action);
    QFETCH(bool, storedButGone);
    QFETCH(quint64, gmailId);
    mail::ImapMessage m;
    // With 0 here and 0 in a record, the ids must count as absent and not as equal; otherwise the
    // rows that expect a download would match.
    m.gmailMessageId = gmailId;
    m.uid = 2;
    m.size = 100;
    m.messageID = QStringLiteral("x@y");
    m.internalDate = kReceived;
    const QString folder = QStringLiteral("INBOX");
    // The 7 is INBOX's UIDVALIDITY; with UID 2 it forms the identity the rows are written against.
    // Both callbacks return the row's fixed answer.
    const copy_plan::Step step = copy_plan::decide(
        {m, folder, 7}, planned, stored, [&](const QString&) { return fileThere; },
        [&] { return unrecordedFileFits; });
    QCOMPARE(step.action, action);
    QCOMPARE(step.storedButGone, storedButGone);
    // The match is an index into `stored`: 0 for its single record, -1 when the message was found
    // among the planned ones instead.
    if (action == Action::InPlace) QCOMPARE(step.match, planned.isEmpty() ? 0 : -1);
}

QTEST_GUILESS_MAIN(CopyPlanTest)
#include "tst_copy_plan.moc"
