// A damaged message index never stops the backup: it is set aside (kept,
// never overwritten), rebuilt from the backup folder, and the backup that
// follows completes the records from the server's listing instead of
// downloading again what the folder holds.
#include <sqlite3.h>

#include <QCoreApplication>
#include <QFileInfo>

#include "core/MessageIndex.h"
#include "engine/IndexPageCheck.h"
#include "platform/Paths.h"
#include "tests/engine/BackupHarness.h"

using namespace mk;
using mk::test::BackupHarness;
using mk::test::DovecotServer;
using mk::test::rawMessage;
using mk::test::sql;
using mk::test::storePath;

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Bytes that are no SQLite file, the same in every run.
QByteArray garbage(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return bytes;
}

// Damages the index (closed, its WAL merged) as `kind` says.
bool damage(const QString& kind) {
    SharedIndex::resetSharedInstance();
    const QString path = storePath();
    if (sql(path, "PRAGMA wal_checkpoint(TRUNCATE)") != SQLITE_OK) return false;
    const QByteArray bytes = readAll(path);
    if (bytes.size() < 4 * 4096) return false;
    if (kind == "garbage bytes") return writeAll(path, garbage(bytes.size()));
    if (kind == "truncated database") return writeAll(path, bytes.left(bytes.size() / 2));
    if (kind == "torn page") return writeAll(path, bytes.left(4096) + garbage(4096) + bytes.mid(8192));
    if (!QFile::remove(path)) return false;
    if (kind == "database of another program")
        return sql(path, "CREATE TABLE notes(title TEXT, body TEXT); INSERT INTO notes VALUES('a', 'b');") ==
               SQLITE_OK;
    if (kind == "index of another shape")
        return sql(path, "CREATE TABLE FolderInfo(name TEXT); PRAGMA user_version = 4;") == SQLITE_OK;
    return false;
}

// Every index file set aside so far.
QStringList asideFiles() {
    return QDir(paths::documentsDir())
        .entryList({QStringLiteral("Morrowkeep.sqlite.damaged-*")}, QDir::Files, QDir::Name)
        .filter(QRegularExpression(QStringLiteral("-\\d{6}(-\\d+)?$")));
}

// Every record of the account, by path.
QMap<QString, FolderInfo> recordsOf(const QString& account) {
    QMap<QString, FolderInfo> records;
    QString error;
    std::unique_ptr<MessageIndex> index = MessageIndex::open(storePath(), &error);
    if (index)
        index->forEachRecord(
            account, [&](const FolderInfo& r) { records.insert(r.path, r); }, &error);
    return records;
}

}  // namespace

class IndexRebuildTest : public QObject {
    Q_OBJECT
  private slots:
    void damagedIndexIsSetAsideAndRebuilt_data();
    void damagedIndexIsSetAsideAndRebuilt();
    void thousandsOfFilesAreNotDownloadedAgain();
    void pagesAreCheckedOnlyWhenTheyMayBeDamaged();
};

void IndexRebuildTest::damagedIndexIsSetAsideAndRebuilt_data() {
    QTest::addColumn<QString>("kind");
    for (const char* kind : {"garbage bytes", "truncated database", "torn page",
                             "database of another program", "index of another shape"})
        QTest::addRow("%s", kind) << QString::fromLatin1(kind);
}

void IndexRebuildTest::damagedIndexIsSetAsideAndRebuilt() {
    QFETCH(QString, kind);
    BackupHarness h;
    QList<DovecotServer::Message> inbox;
    // Received at one time: the copy in the second folder is known as the same message.
    const QDateTime received(QDate(2016, 5, 10), QTime(12, 0), Qt::UTC);
    auto message = [&](int n, int flags) {
        DovecotServer::Message m = DovecotServer::message(n, flags);
        m.internalDate = received;
        return m;
    };
    for (int n = 1; n <= 60; ++n) inbox << message(n, n % 3 ? DovecotServer::Seen : 0);
    // Named after its bytes; and two messages of one Message-ID, day and size
    // (kept as "<name>.eml" and "<name>-<digest>.eml").
    const DovecotServer::Message noId = rawMessage("", "Tue, 03 May 2016 10:00:00 +0000", "No ID\r\n");
    const DovecotServer::Message pairA =
        rawMessage("<pair@morrowkeep.test>", "Tue, 03 May 2016 11:00:00 +0000", "A\r\n");
    const DovecotServer::Message pairB =
        rawMessage("<pair@morrowkeep.test>", "Tue, 03 May 2016 11:00:00 +0000", "B\r\n");
    inbox << noId << pairA << pairB;
    h.server.seed("INBOX", inbox);
    // A label: the same messages again in another folder.
    h.server.seed("Work", {message(1, DovecotServer::Seen), message(61, 0)});
    QVERIFY(h.start({"INBOX", "Work"}));
    QVERIFY(h.backUp());
    const QStringList files = h.files();
    QCOMPARE(files.size(), 64);
    const QMap<QString, FolderInfo> before = recordsOf(h.server.user());
    QCOMPARE(before.size(), 64);

    QVERIFY(damage(kind));
    const QByteArray damaged = readAll(storePath());
    QVERIFY(h.backUp());

    // The damaged file is kept, as it was, under a name that says so.
    const QStringList aside = asideFiles();
    QCOMPARE(aside.size(), 1);
    const QString asidePath = paths::documentsDir() + "/" + aside.first();
    QCOMPARE(readAll(asidePath), damaged);
    // Told where the user looks, with the place of the damaged file.
    QCOMPARE(h.presenter.shown.size(), 1);
    QVERIFY2(h.presenter.shown.first().informativeText.contains(
                 "The message index was damaged and set aside as " + asidePath),
             qPrintable(h.presenter.shown.first().informativeText));
    QVERIFY(h.run->lastRun().notes.join('\n').contains("set aside as " + asidePath));

    // Nothing the folder holds was downloaded again, but what only its bytes
    // can tell: the message without a Message-ID and the pair.
    QCOMPARE(h.files(), files);
    QCOMPARE(h.run->lastRun().stored, qint64(0));
    QCOMPARE(h.run->lastRun().bytes, qint64(noId.bytes.size() + pairA.bytes.size() + pairB.bytes.size()));
    // Every file has its whole record back: the server's folder, UID and flags.
    const QMap<QString, FolderInfo> after = recordsOf(h.server.user());
    QCOMPARE(after.keys(), before.keys());
    for (const FolderInfo& old : before) {
        const FolderInfo& now = after.value(old.path);
        QCOMPARE(now.messageId, old.messageId);
        QCOMPARE(now.folderName, old.folderName);
        QCOMPARE(now.uid, old.uid);
        QCOMPARE(now.uidValidity, old.uidValidity);
        QCOMPARE(now.messageFlag, old.messageFlag);
        QCOMPARE(now.size, old.size);
        QCOMPARE(now.digest, old.digest);
        QCOMPARE(now.slot, old.slot);
    }

    // The rebuilt index serves the next backup like any other.
    QVERIFY(h.backUp());
    QCOMPARE(h.run->lastRun().bytes, qint64(0));
    QCOMPARE(h.presenter.shown.size(), 1);
    QCOMPARE(asideFiles().size(), 1);
}

void IndexRebuildTest::thousandsOfFilesAreNotDownloadedAgain() {
    BackupHarness h;
    h.trigger = BackupTrigger::Unattended;
    QList<DovecotServer::Message> inbox, archive;
    for (int n = 1; n <= 2000; ++n) inbox << DovecotServer::message(n, 0, 64 + n % 200);
    for (int n = 2001; n <= 3000; ++n)
        archive << DovecotServer::message(n, DovecotServer::Flagged, 64 + n % 200);
    h.server.seed("INBOX", inbox);
    h.server.seed("Archive", archive);
    QVERIFY(h.start({"INBOX", "Archive"}));
    QVERIFY(h.backUp());
    QCOMPARE(h.files().size(), 3000);

    QVERIFY(damage("truncated database"));
    const QByteArray damaged = readAll(storePath());
    // Files lost from the folder as well: only they are downloaded.
    QStringList lost = h.files().mid(100, 5);
    for (const QString& file : lost) QVERIFY(QFile::remove(h.backupFolder() + "/" + file));
    QVERIFY(h.backUp());

    QCOMPARE(asideFiles().size(), 1);
    QCOMPARE(readAll(paths::documentsDir() + "/" + asideFiles().first()), damaged);
    QVERIFY(h.presenter.shown.isEmpty());
    QCOMPARE(h.notifier.texts.filter("The message index was damaged and set aside as ").size(), 1);
    QVERIFY(h.notifier.texts.filter("rebuilt from the backup folder (2995 message files)").size() == 1);
    QCOMPARE(h.run->lastRun().stored, qint64(5));
    QCOMPARE(h.files().size(), 3000);
    const QMap<QString, FolderInfo> records = recordsOf(h.server.user());
    QCOMPARE(records.size(), 3000);
    for (const FolderInfo& r : records) {
        QVERIFY2(!r.folderName.isEmpty() && r.uid && r.uidValidity && r.digest.size() == 64,
                 qPrintable(r.path));
        if (r.folderName == "Archive") QVERIFY(r.messageFlag & DovecotServer::Flagged);
    }
}

// Reading every page of a large index costs a noticeable part of a re-run:
// it is read when the file is not as the last good run left it, after a
// failed run, and once a week.
void IndexRebuildTest::pagesAreCheckedOnlyWhenTheyMayBeDamaged() {
    BackupHarness h;
    h.server.seed("INBOX", {DovecotServer::message(1), DovecotServer::message(2)});
    QVERIFY(h.start({"INBOX"}));
    const auto checksOfOneRun = [&h] {
        const quint64 before = index_page_check::checksMade();
        if (!h.backUp()) return quint64(1000);
        return index_page_check::checksMade() - before;
    };
    QCOMPARE(checksOfOneRun(), 0u);  // no index yet: made afresh
    QCOMPARE(checksOfOneRun(), 1u);  // never checked
    QCOMPARE(checksOfOneRun(), 0u);  // as the last run left it
    h.server.seed("INBOX", {DovecotServer::message(3)});
    QCOMPARE(checksOfOneRun(), 0u);  // the last run wrote to it, and left it so
    QCOMPARE(h.files().size(), 3);

    // Written by another program.
    SharedIndex::resetSharedInstance();
    QCOMPARE(sql(storePath(), "CREATE TABLE other(a); DROP TABLE other;"), SQLITE_OK);
    QCOMPARE(checksOfOneRun(), 1u);
    QCOMPARE(checksOfOneRun(), 0u);

    // A week after the last check.
    QFile stamp(storePath() + ".checked");
    QVERIFY(stamp.open(QIODevice::ReadWrite));
    QVERIFY(stamp.setFileTime(QDateTime::currentDateTime().addDays(-8), QFileDevice::FileModificationTime));
    stamp.close();
    QCOMPARE(checksOfOneRun(), 1u);
    QCOMPARE(checksOfOneRun(), 0u);

    // After a run that failed (here: the server refused the password).
    const QString password = h.accounts.first().password;
    h.accounts.first().password = QStringLiteral("wrong");
    QVERIFY(!h.backUp());
    h.accounts.first().password = password;
    QCOMPARE(checksOfOneRun(), 1u);
    QCOMPARE(checksOfOneRun(), 0u);
}

int main(int argc, char** argv) {
    qputenv("LC_ALL", "C");
    QCoreApplication app(argc, argv);
    IndexRebuildTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_index_rebuild.moc"
