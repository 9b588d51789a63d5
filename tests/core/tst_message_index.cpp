/*
 * Checks the SQLite store that records which message was found in which folder and which file
 * holds it, along with folder states and restored files. Some tests go through the shared
 * instance, whose pending records reach the disk with savePending(); the others open an index
 * directly on a path. To test upgrades, tables of an older layout are written with the plain
 * SQLite API, and that connection is closed before the index is opened on the same file. The
 * layout is told by the database's `user_version`. A file that is no usable index must be refused
 * with a reason and left as it was.
 */
#include <sqlite3.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include "core/EventBus.h"
#include "core/Logger.h"
#include "core/MessageIndex.h"
#include "platform/Paths.h"
#include "tests/fixtures/TempHome.h"

using namespace mk;

class MessageIndexTest : public QObject {
    Q_OBJECT
  private slots:
    // The shared instance lasts for the whole process. Dropping it after each test makes the next
    // one open the store in its own temporary home and not go on with the old one.
    void cleanup() { SharedIndex::resetSharedInstance(); }
    void storeMadeOnFirstUseAndRecordsFoundAgain();
    void savingWithoutChangesLeavesTheFileAlone();
    void unopenableStoreIsReportedAndKeepsRecordsInMemory();
    void olderIndexUpgradesInPlaceKeepingEveryRecord();
    void storedFileKeepsOneRecord();
    void secondLayoutGainsDigestsAndFolderStates();
    void restoreRecordsKeptUntilCleared_data();
    void restoreRecordsKeptUntilCleared();
    void fourthLayoutGainsKeywordsKeepingEveryRecord();
    void fileThatIsNoIndexIsToldAndLeftAlone_data();
    void fileThatIsNoIndexIsToldAndLeftAlone();
};

void MessageIndexTest::storeMadeOnFirstUseAndRecordsFoundAgain() {
    test::TempHome home;
    const QString store = paths::documentsDir() + "/Morrowkeep.sqlite";
    SharedIndex& model = SharedIndex::shared();
    // Getting the shared instance does not touch the disk yet; the first request for pending
    // records creates the file.
    QVERIFY(!QFile::exists(store));
    PendingRecords* context = model.pendingRecords();
    QVERIFY(QFile::exists(store));
    context->insertFolderInfo({"a@example.org", "INBOX", "id-1@x", 5});
    // The same message in a second folder is a record of its own, since one message can be listed
    // in several folders.
    context->insertFolderInfo({"a@example.org", "[Gmail]/All Mail", "id-1@x", 1});
    context->insertFolderInfo({"b@example.org", "INBOX", "other@x", 0});
    QVERIFY(model.savePending(context));
    // Saving leaves nothing pending, so a further save would have no work to do.
    QVERIFY(!context->hasChanges());

    SharedIndex::resetSharedInstance();  // as in a later process
    PendingRecords* again = SharedIndex::shared().pendingRecords();
    // The instance that took the records is gone, so these can come only from the file. The search
    // by message id alone finds both folders.
    const QList<FolderInfo> found = again->fetchFolderInfos("id-1@x");
    QCOMPARE(found.size(), 2);
    QCOMPARE(found[0].folderName, QStringLiteral("INBOX"));  // the first one indexed comes first
    QCOMPARE(found[0].messageFlag, 5);
    QCOMPARE(found[1].folderName, QStringLiteral("[Gmail]/All Mail"));
    QVERIFY(again->fetchFolderInfos("ID-1@x").isEmpty());  // exact comparison
    QCOMPARE(again->storedCount(), 3);
}

void MessageIndexTest::savingWithoutChangesLeavesTheFileAlone() {
    test::TempHome home;
    SharedIndex& model = SharedIndex::shared();
    PendingRecords* context = model.pendingRecords();
    const QString store = paths::documentsDir() + "/Morrowkeep.sqlite";
    // Taken after the store was made, so its creation does not count as a change.
    const QDateTime before = QFileInfo(store).lastModified();
    const qint64 size = QFileInfo(store).size();
    // Lets the clock move on: a write within the same tick could leave the modification time equal
    // and go unnoticed.
    QTest::qWait(20);
    // Having nothing to save counts as success.
    QVERIFY(model.savePending(context));
    QCOMPARE(QFileInfo(store).lastModified(), before);
    QCOMPARE(QFileInfo(store).size(), size);
}

void MessageIndexTest::unopenableStoreIsReportedAndKeepsRecordsInMemory() {
    test::TempHome home;
    // A folder where the store file should be: the store cannot be opened.
    QVERIFY(QDir().mkpath(paths::documentsDir() + "/Morrowkeep.sqlite"));
    // The reports read back below go to standard error, so it has to lead to the log before the
    // store is first opened. After a restore a new redirect has no effect, so no second test in
    // this executable could capture its errors this way.
    Logger::shared().redirectStandardError();
    QObject listener;
    int updates = 0;
    // The index posts to the process-wide bus. As `listener` is local, its registration ends with
    // this test.
    EventBus::defaultCenter().observe("TranactionLogUpdated", &listener, [&](const QVariant&) { ++updates; });

    SharedIndex& model = SharedIndex::shared();
    PendingRecords* context = model.pendingRecords();
    // The failed opening is announced once, by the time the call returns; the failed save below
    // makes it two.
    QCOMPARE(updates, 1);
    context->insertFolderInfo({"a@example.org", "INBOX", "kept@x", 1});
    // The save reports failure to its caller, and the record stays pending and can still be found.
    QVERIFY(!model.savePending(context));
    QCOMPARE(updates, 2);
    QCOMPARE(context->fetchFolderInfos("kept@x").size(), 1);  // not lost
    Logger::shared().restoreStdErr();

    QFile log(Logger::logFilePath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QVERIFY(text.contains("] Unresolved error Error Domain=YOUR_ERROR_DOMAIN Code=9999"));
    QVERIFY(text.contains("There was an error creating or loading the application's saved data."));
    // One report for the opening and one for the save, matching the two updates counted above.
    QCOMPARE(text.count("Unresolved error "), 2);
}

void MessageIndexTest::olderIndexUpgradesInPlaceKeepingEveryRecord() {
    test::TempHome home;
    QVERIFY(paths::ensureDir(paths::documentsDir()));
    const QString store = paths::documentsDir() + "/Morrowkeep.sqlite";
    // The layout the first version wrote, with records in it.
    sqlite3* db = nullptr;
    // SQLite creates the file itself when the first statement writes to it; no index code has run
    // yet.
    QCOMPARE(sqlite3_open(QFile::encodeName(store).constData(), &db), SQLITE_OK);
    // No `user_version` is set here, so it reads as SQLite's default of 0. The table has none of
    // the later columns such as path or size, and the journal is in write-ahead mode, which the
    // database file remembers.
    QCOMPARE(sqlite3_exec(
                 db,
                 "PRAGMA journal_mode=WAL;"
                 "CREATE TABLE FolderInfo (id INTEGER PRIMARY KEY, account TEXT NOT NULL,"
                 " folderName TEXT NOT NULL, messageId TEXT NOT NULL, messageFlag INTEGER NOT NULL);"
                 "CREATE INDEX FolderInfo_messageId ON FolderInfo(messageId);"
                 "INSERT INTO FolderInfo(account, folderName, messageId, messageFlag) VALUES"
                 " ('a@x', 'INBOX', 'one@x', 1), ('a@x', 'Sent', 'one@x', 2), ('b@x', 'INBOX', 'two@x', 0);",
                 nullptr, nullptr, nullptr),
             SQLITE_OK);
    // Closing the last connection brings the write-ahead log into the main file, so the index
    // below finds all three records there.
    sqlite3_close(db);

    QString error;
    std::unique_ptr<MessageIndex> index = MessageIndex::open(store, &error);
    QVERIFY2(index, qPrintable(error));
    QCOMPARE(index->count(), 3);
    const QList<FolderInfo> one = index->recordsWithMessageId("one@x");
    QCOMPARE(one.size(), 2);
    QCOMPARE(one[1].folderName, QStringLiteral("Sent"));
    QCOMPARE(one[1].messageFlag, 2);
    // A record from before paths were kept names no file; its path reads as empty.
    QVERIFY(one[0].path.isEmpty());

    // The file the old record stands for takes that record over instead of adding one.
    FolderInfo stored("a@x", "INBOX", "one@x", 1);
    // Account, folder and message id match the first old record, which has no path yet. That
    // record gets the path, so the count stays at 3 and does not become 4.
    stored.path = "Morrowkeep/a@x/2016/05/20160503-one@x.eml";
    stored.size = 1234;
    QVERIFY(index->addRecords({stored}, &error));
    QCOMPARE(index->count(), 3);
    QCOMPARE(index->recordsWithMessageId("one@x")[0].path, stored.path);
    // The first index has to be closed before the same file is opened again below.
    index.reset();

    // Opened again: already current, nothing changes.
    index = MessageIndex::open(store, &error);
    QVERIFY2(index, qPrintable(error));
    QCOMPARE(index->count(), 3);
}

// A file has one record for its account and path. Storing it again replaces what was known, even
// when the message is now seen in another folder.
void MessageIndexTest::storedFileKeepsOneRecord() {
    test::TempHome home;
    QVERIFY(paths::ensureDir(paths::documentsDir()));
    QString error;
    std::unique_ptr<MessageIndex> index =
        MessageIndex::open(paths::documentsDir() + "/Morrowkeep.sqlite", &error);
    QVERIFY2(index, qPrintable(error));
    FolderInfo record("a@x", "INBOX", "id@x", 0);
    record.path = "Morrowkeep/a@x/2016/05/20160503-id@x.eml";
    record.size = 10;
    QVERIFY(index->addRecords({record}, &error));
    // The path stays the same while folder and size change. The single record found below must
    // carry the new values, 11 and "[Gmail]/All Mail", and no second one may stay behind with 10
    // and "INBOX".
    record.folderName = "[Gmail]/All Mail";
    record.size = 11;
    QVERIFY(index->addRecords({record}, &error));  // the file stored again
    const QList<FolderInfo> found = index->recordsWithMessageId("id@x");
    QCOMPARE(found.size(), 1);
    QCOMPARE(found[0].folderName, QStringLiteral("[Gmail]/All Mail"));
    QCOMPARE(found[0].size, 11);
    // The store tells whom the user writes with, so neither the group nor others may read it. The
    // mask picks out those two bits, and both must be off.
    QCOMPARE(QFileInfo(index->filePath()).permissions() & (QFile::ReadGroup | QFile::ReadOther),
             QFileDevice::Permissions());
}

void MessageIndexTest::secondLayoutGainsDigestsAndFolderStates() {
    test::TempHome home;
    QVERIFY(paths::ensureDir(paths::documentsDir()));
    const QString store = paths::documentsDir() + "/Morrowkeep.sqlite";
    // The layout with file paths but without digests or folder states, with a record in it.
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(store).constData(), &db), SQLITE_OK);
    // Layout 2, as `user_version` says: paths and slots are there, but no digest column and no
    // table of folder states. Opening has to add both and keep the record.
    QCOMPARE(
        sqlite3_exec(db,
                     "CREATE TABLE FolderInfo (id INTEGER PRIMARY KEY, account TEXT NOT NULL,"
                     " folderName TEXT NOT NULL, messageId TEXT NOT NULL, messageFlag INTEGER NOT NULL,"
                     " path TEXT, slot TEXT, uid INTEGER, uidValidity INTEGER, internalDate INTEGER,"
                     " size INTEGER, gmailMessageId INTEGER, gmailLabels TEXT);"
                     "CREATE UNIQUE INDEX FolderInfo_file ON FolderInfo(account, path);"
                     "INSERT INTO FolderInfo(account, folderName, messageId, messageFlag, path, slot, size)"
                     " VALUES ('a@x', 'INBOX', 'one@x', 1, 'M/a@x/one.eml', 'M/a@x/one.eml', 5);"
                     "PRAGMA user_version = 2;",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);

    QString error;
    std::unique_ptr<MessageIndex> index = MessageIndex::open(store, &error);
    QVERIFY2(index, qPrintable(error));
    QCOMPARE(index->count(), 1);
    // Looks the file up by its slot, which in this record is the same text as its path.
    QList<StoredFile> files = index->filesInSlot("a@x", "M/a@x/one.eml", &error);
    QCOMPARE(files.size(), 1);
    QCOMPARE(files[0].size, 5);
    // An upgrade does not work out digests for files stored earlier. They read as empty until
    // setDigest() fills them in.
    QVERIFY(files[0].digest.isEmpty());
    QVERIFY(index->setDigest("a@x", "M/a@x/one.eml", "abc", &error));
    QCOMPARE(index->filesInSlot("a@x", "M/a@x/one.eml", &error).value(0).digest, QStringLiteral("abc"));

    // Folder states are kept per account and backup folder.
    QVERIFY(index->folderStates("a@x", "/backups", &error).isEmpty());
    // A fixed time in whole milliseconds, so that the value read back can be compared exactly.
    const QDateTime listed = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    QVERIFY(index->saveFolderStates("a@x", "/backups", {{"INBOX", 7, 42, 9000, listed}}, &error));
    // The second save for INBOX replaces the first: one state is left, with 43 and 9001 in place
    // of 42 and 9000.
    QVERIFY(index->saveFolderStates("a@x", "/backups", {{"INBOX", 7, 43, 9001, listed}}, &error));
    const QList<FolderState> states = index->folderStates("a@x", "/backups", &error);
    QCOMPARE(states.size(), 1);
    QCOMPARE(states[0].uidNext, 43u);
    QCOMPARE(states[0].highestModSeq, 9001u);
    QCOMPARE(states[0].listedWhole, listed);
    // Neither another backup folder nor another account sees the state, because both are part of
    // what it is filed under.
    QVERIFY(index->folderStates("a@x", "/elsewhere", &error).isEmpty());
    QVERIFY(index->folderStates("b@x", "/backups", &error).isEmpty());
}

void MessageIndexTest::restoreRecordsKeptUntilCleared_data() {
    QTest::addColumn<int>("layout");  // of the index before it is opened
    QTest::addRow("layout 4") << 4;
    QTest::addRow("layout 5") << 5;
    QTest::addRow("current") << int(MessageIndex::kSchemaVersion);
}

// What a restore uploaded is kept per account and backup folder, over an
// upgrade from any earlier layout, until it is cleared.
void MessageIndexTest::restoreRecordsKeptUntilCleared() {
    QFETCH(int, layout);
    test::TempHome home;
    QVERIFY(paths::ensureDir(paths::documentsDir()));
    const QString store = paths::documentsDir() + "/Morrowkeep.sqlite";
    QString error;
    // Makes a complete index of the current layout and closes it at once, as the returned pointer
    // is not kept. The older layouts are derived from it by taking things away.
    QVERIFY2(MessageIndex::open(store, &error), qPrintable(error));
    // For the current layout there is nothing to take away, so that row opens the same file a
    // second time.
    if (layout < MessageIndex::kSchemaVersion) {
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(store).constData(), &db), SQLITE_OK);
        // Both older layouts lack the table of restored files. The lower `user_version` makes the
        // next opening treat the file as old and bring the table back.
        QByteArray older =
            "DROP TABLE RestoredFile; PRAGMA user_version = " + QByteArray::number(layout) + ";";
        // The keywords column came with layout 5, so only the file for layout 4 has to lose it
        // too.
        if (layout < 5) older += "ALTER TABLE FolderInfo DROP COLUMN keywords;";
        QCOMPARE(sqlite3_exec(db, older.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    std::unique_ptr<MessageIndex> index = MessageIndex::open(store, &error);
    QVERIFY2(index, qPrintable(error));

    // Nothing was restored yet: the lookup gives no value, which is different from an error.
    QVERIFY(!index->restoredFile("a@x", "/b", "S/a@x/INBOX/one.eml", &error));
    QVERIFY(index->addRestoredFile("a@x", "/b", {"S/a@x/INBOX/one.eml", "INBOX", "d1", 7, 42}, &error));
    // Zeros stand for themselves: the uid of 0 is read back below as 0 from a record that exists.
    QVERIFY(index->addRestoredFile("a@x", "/b", {"S/a@x/INBOX/two.eml", "INBOX", "d2", 0, 0}, &error));
    // The same file path under another backup folder is a separate record with its own folder and
    // digest. It must outlive the clearing of "/b" below.
    QVERIFY(index->addRestoredFile("a@x", "/other", {"S/a@x/INBOX/one.eml", "Sent", "d3", 0, 0}, &error));
    const std::optional<RestoredFile> one = index->restoredFile("a@x", "/b", "S/a@x/INBOX/one.eml", &error);
    QVERIFY(one);
    QCOMPARE(one->folder, QStringLiteral("INBOX"));
    QCOMPARE(one->digest, QStringLiteral("d1"));
    QCOMPARE(one->uidValidity, 7u);
    QCOMPARE(one->uid, 42u);
    QCOMPARE(index->restoredFile("a@x", "/b", "S/a@x/INBOX/two.eml", &error)->uid, 0u);
    QVERIFY(!index->restoredFile("c@x", "/b", "S/a@x/INBOX/one.eml", &error));

    // Clearing reaches one account and one backup folder. Both files under "/b" go, the one under
    // "/other" stays.
    QVERIFY(index->clearRestoredFiles("a@x", "/b", &error));
    QVERIFY(!index->restoredFile("a@x", "/b", "S/a@x/INBOX/one.eml", &error));
    QVERIFY(!index->restoredFile("a@x", "/b", "S/a@x/INBOX/two.eml", &error));
    QCOMPARE(index->restoredFile("a@x", "/other", "S/a@x/INBOX/one.eml", &error)->folder,
             QStringLiteral("Sent"));
    // None of the calls since the opening may have left an error behind, including the lookups
    // that found nothing.
    QVERIFY(error.isEmpty());
}

void MessageIndexTest::fourthLayoutGainsKeywordsKeepingEveryRecord() {
    test::TempHome home;
    QVERIFY(paths::ensureDir(paths::documentsDir()));
    const QString store = paths::documentsDir() + "/Morrowkeep.sqlite";
    // The layout before keywords were kept, with a record of a file in it.
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(store).constData(), &db), SQLITE_OK);
    // Layout 4 has digests, folder states and directory stamps but no keywords column. The record
    // holds flag 5, uid 7 and uidValidity 3, which the flag update further down uses to find it
    // again.
    QCOMPARE(sqlite3_exec(
                 db,
                 "CREATE TABLE FolderInfo (id INTEGER PRIMARY KEY, account TEXT NOT NULL,"
                 " folderName TEXT NOT NULL, messageId TEXT NOT NULL, messageFlag INTEGER NOT NULL,"
                 " path TEXT, slot TEXT, uid INTEGER, uidValidity INTEGER, internalDate INTEGER,"
                 " size INTEGER, gmailMessageId INTEGER, gmailLabels TEXT, digest TEXT);"
                 "CREATE UNIQUE INDEX FolderInfo_file ON FolderInfo(account, path);"
                 "CREATE TABLE FolderState (account TEXT NOT NULL, root TEXT NOT NULL, folder TEXT NOT NULL,"
                 " uidValidity INTEGER NOT NULL, uidNext INTEGER NOT NULL, highestModSeq INTEGER NOT NULL"
                 " DEFAULT 0, listedWhole INTEGER NOT NULL, PRIMARY KEY(account, root, folder));"
                 "CREATE TABLE DirectoryStamp (account TEXT NOT NULL, root TEXT NOT NULL,"
                 " directory TEXT NOT NULL, modifiedNs INTEGER NOT NULL, changedNs INTEGER NOT NULL,"
                 " PRIMARY KEY(account, root, directory));"
                 "INSERT INTO FolderInfo(account, folderName, messageId, messageFlag, path, slot, uid,"
                 " uidValidity, size, digest) VALUES ('a@x', 'INBOX', 'one@x', 5, 'S/a@x/INBOX/one@x.eml',"
                 " 'S/a@x/INBOX/one@x.eml', 7, 3, 5, 'abc');"
                 "INSERT INTO FolderState VALUES ('a@x', '/backups', 'INBOX', 3, 8, 0, 0);"
                 "PRAGMA user_version = 4;",
                 nullptr, nullptr, nullptr),
             SQLITE_OK);
    sqlite3_close(db);

    QString error;
    std::unique_ptr<MessageIndex> index = MessageIndex::open(store, &error);
    QVERIFY2(index, qPrintable(error));
    QCOMPARE(index->count(), 1);
    // Flag, uid and digest must come through the upgrade unchanged; keywords are new and start out
    // empty.
    std::optional<FolderInfo> kept = index->recordOfFile("a@x", "S/a@x/INBOX/one@x.eml");
    QVERIFY(kept);
    QCOMPARE(kept->messageFlag, 5);
    QCOMPARE(kept->uid, 7u);
    QCOMPARE(kept->digest, QStringLiteral("abc"));
    QVERIFY(kept->keywords.isEmpty());
    // The upgrade touches the message table and must leave the folder states in place.
    QCOMPARE(index->folderStates("a@x", "/backups", &error).size(), 1);

    // Keywords come with a record and with the flag changes of later runs.
    FolderInfo labelled("a@x", "INBOX", "two@x", 1);
    labelled.path = "S/a@x/INBOX/two@x.eml";
    labelled.keywords = QStringList{"$label1", "Junk"};
    QVERIFY(index->addRecords({labelled}, &error));
    QCOMPARE(index->recordOfFile("a@x", labelled.path)->keywords, labelled.keywords);
    // Finds the record by account, folder, uidValidity 3 and uid 7, without a path or message id.
    // The flag goes from 5 to 1, and the empty keywords become "$label2".
    QVERIFY(index->updateFlags("a@x", "INBOX", 3, {{7, 1, std::nullopt, {"$label2"}}}, &error));
    kept = index->recordOfFile("a@x", "S/a@x/INBOX/one@x.eml");
    QCOMPARE(kept->messageFlag, 1);
    QCOMPARE(kept->keywords, QStringList{"$label2"});
    // Closes the index, so the version below is read from the file by an independent connection.
    index.reset();

    sqlite3_open(QFile::encodeName(store).constData(), &db);
    sqlite3_stmt* version = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &version, nullptr);
    QCOMPARE(sqlite3_step(version), SQLITE_ROW);
    // The upgraded file has to carry the current number, or the next opening would take it for
    // layout 4 again.
    QCOMPARE(sqlite3_column_int(version, 0), MessageIndex::kSchemaVersion);
    sqlite3_finalize(version);
    sqlite3_close(db);
}

// Lets the enum be used as a column of the test data. The macro has to stand outside any namespace
// and ahead of that first use.
Q_DECLARE_METATYPE(mk::IndexProblem)

void MessageIndexTest::fileThatIsNoIndexIsToldAndLeftAlone_data() {
    QTest::addColumn<QByteArray>("bytes");  // the file's bytes, or
    QTest::addColumn<QByteArray>("sql");    // the database these statements make
    QTest::addColumn<mk::IndexProblem>("problem");
    // 4096 bytes of "x" lack the header that each SQLite file starts with.
    QTest::addRow("not SQLite") << QByteArray(4096, 'x') << QByteArray() << IndexProblem::Damaged;
    // A valid database, but without the FolderInfo table an index has.
    QTest::addRow("another program's database")
        << QByteArray() << QByteArray("CREATE TABLE notes(title TEXT)") << IndexProblem::Damaged;
    // The right version number is not enough: the table has the right name but not the columns an
    // index needs.
    QTest::addRow("current layout, other columns")
        << QByteArray() << QByteArray("CREATE TABLE FolderInfo(name TEXT); PRAGMA user_version = 6")
        << IndexProblem::Damaged;
    // With no version set this looks like the first layout, which would be upgraded. The columns
    // must be checked before anything is changed.
    QTest::addRow("first layout, other columns")
        << QByteArray() << QByteArray("CREATE TABLE FolderInfo(name TEXT)") << IndexProblem::Damaged;
    // The columns are wrong here too, yet the answer is Newer and not Damaged, so the version
    // decides first.
    QTest::addRow("newer version") << QByteArray()
                                   << QByteArray("CREATE TABLE FolderInfo(x); PRAGMA user_version = 99")
                                   << IndexProblem::Newer;
}

// Each row fills either `bytes` or `sql`; the file is written as raw bytes or made by SQLite
// accordingly.
void MessageIndexTest::fileThatIsNoIndexIsToldAndLeftAlone() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, sql);
    QFETCH(mk::IndexProblem, problem);
    test::TempHome home;
    QVERIFY(paths::ensureDir(paths::documentsDir()));
    const QString store = paths::documentsDir() + "/Morrowkeep.sqlite";
    if (!sql.isEmpty()) {
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(store).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    } else {
        QFile file(store);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QFile before(store);
    QVERIFY(before.open(QIODevice::ReadOnly));
    // Taken before the index sees the file, to compare with what is there afterwards.
    const QByteArray kept = before.readAll();

    QString error;
    IndexProblem found = IndexProblem::None;
    QVERIFY(!MessageIndex::open(store, &error, &found));
    QCOMPARE(found, problem);
    // The message has to name the file, so that the user can tell which one is meant.
    QVERIFY2(error.contains(store), qPrintable(error));
    QFile after(store);
    QVERIFY(after.open(QIODevice::ReadOnly));
    // Byte for byte the same: the refusal must come before any upgrade step, version number or new
    // table is written.
    QCOMPARE(after.readAll(), kept);
}

QTEST_GUILESS_MAIN(MessageIndexTest)
#include "tst_message_index.moc"
