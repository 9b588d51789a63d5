// The search index over a small mailbox whose files, labels and expected
// query results are stated in tests/search/mailbox; hostile messages; the
// resumable catch-up; the feed from the store writer; mbox export.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include "core/MessageIndex.h"
#include "engine/StoreWriter.h"
#include "platform/Paths.h"
#include "search/IndexFiller.h"
#include "search/MboxExport.h"
#include "search/MimeDocument.h"
#include "search/SearchIndex.h"
#include "tests/fixtures/MorrowkeepProcess.h"
#include "tests/fixtures/TempHome.h"

using namespace mk;

namespace {

// The account name serves twice: as a folder below Morrowkeep in the backups built here, and as
// the first argument of the FolderInfo records.
const QString kAccount = QStringLiteral("alice@example.com");

// With the variable unset the path becomes /tests/search/mailbox, so the tables read as empty;
// initTestCase then fails at the latest on its count of seven messages.
QString fixtureDir() { return qEnvironmentVariable("MORROWKEEP_SOURCE_DIR") + "/tests/search/mailbox"; }

// An unreadable file and an empty one both give an empty array, so a caller that must tell them
// apart has to check something else, as initTestCase does with its count.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Lines of a fixture table, without comments, split at tabs.
QList<QStringList> table(const QString& name) {
    QList<QStringList> rows;
    for (const QString& line : QString::fromUtf8(readAll(fixtureDir() + "/" + name)).split('\n')) {
        if (line.isEmpty() || line.startsWith('#')) continue;
        // Empty fields keep their place in the split, so columns can be addressed by number. A row
        // needs at least two of them, because callers read row[0] and row[1] unchecked.
        rows << line.split('\t');
    }
    return rows;
}

// "m04" of ".../m04-attachment.eml"
QString shortName(const QString& path) { return QFileInfo(path).fileName().left(3); }

}  // namespace

// initTestCase builds one mailbox, one message index and one search index, and the query, label,
// export and command line tests share them. Qt Test runs the slots in the order they are declared,
// so a change one test makes to the shared index is there for the next;
// labelsFollowTheMessageIndex, for one, leaves m06 without labels. Tests that need other files or
// a damaged index build a home of their own, which keeps the shared count at seven.
class SearchIndexTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempHome> home_;
    QString backup_;  // the backup folder
    // A path, not a connection: catchUp is handed the file name and takes the labels from there.
    QString messageIndex_;
    // Declared after home_, so it is destroyed first and its database is closed before the home it
    // lies in goes.
    std::unique_ptr<SearchIndex> index_;

    QString accountDir() const { return backup_ + "/Morrowkeep/" + kAccount; }

  private slots:
    void initTestCase() {
        // Dates in queries are days in local time: one zone for every machine.
        qputenv("TZ", "UTC");
        home_ = std::make_unique<test::TempHome>();
        backup_ = home_->path() + "/backup";
        QVERIFY(QDir().mkpath(accountDir() + "/2020/01"));
        // Where the app keeps it: the command line reads labels from there too.
        QVERIFY(QDir().mkpath(paths::documentsDir()));
        messageIndex_ = paths::documentsDir() + "/Morrowkeep.sqlite";
        QString error;
        auto records = MessageIndex::open(messageIndex_, &error);
        QVERIFY2(records, qPrintable(error));
        QList<FolderInfo> infos;
        for (const QStringList& row : table("labels.tsv")) {
            // Files sit one folder down, as the dated tree keeps them.
            const QString relative = "Morrowkeep/" + kAccount + "/2020/01/" + row[0];
            QVERIFY(QFile::copy(fixtureDir() + "/" + row[0], backup_ + "/" + relative));
            // The message id is made from the file name, such as <m04-attachment.eml>, so each
            // fixture file gets a record with an id of its own.
            FolderInfo info(kAccount, row[1], "<" + row[0] + ">", 0);
            // Records hold the path relative to the backup folder, while the hits of a search
            // carry the absolute one; labelsFollowTheMessageIndex compares against the latter.
            info.path = relative;
            info.slot = relative;
            // value(2) gives an empty string where a row has only two columns, and SkipEmptyParts
            // makes that an empty list, not a list with one empty label.
            info.gmailLabels = row.value(2).split(',', Qt::SkipEmptyParts);
            infos << info;
        }
        QVERIFY2(records->addRecords(infos, &error), qPrintable(error));
        index_ = SearchIndex::open(home_->path() + "/search.sqlite", &error);
        QVERIFY2(index_, qPrintable(error));
        const std::atomic_bool stop = false;
        // The stop flag is const and false, so nothing can end this run early and anything but a
        // complete result is a failure.
        const auto result = search_filling::catchUp(backup_, messageIndex_, *index_, stop);
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QVERIFY(result.complete);
        // One for each row of labels.tsv, since the loop above copied only the files named there.
        // Adding a fixture message means changing this number and the other sevens in this class.
        QCOMPARE(result.indexed, 7);
        QVERIFY(search_filling::caughtUp(*index_, backup_));
    }

    void queries_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("expected");
        // The query doubles as the row's name, so a failure shows which query it was. It goes
        // through "%s" because a percent sign in a query would otherwise be read as a format.
        for (const QStringList& row : table("queries.tsv"))
            QTest::addRow("%s", qPrintable(row[0])) << row[0] << row[1];
    }

    void queries() {
        QFETCH(QString, query);
        QFETCH(QString, expected);
        QList<qint64> ids;
        QString error;
        // A limit of 0 sets no cap here: the ids of all matches come back.
        const bool ok = index_->search(query, 0, &ids, &error);
        // In the table "!error" stands for a query that must be refused with a message, and "-"
        // for one that is valid but finds nothing. The two must not be mixed up: the first needs
        // search to return false, the second true with an empty list.
        if (expected == "!error") {
            QVERIFY(!ok);
            QVERIFY(!error.isEmpty());
            return;
        }
        QVERIFY2(ok, qPrintable(error));
        QStringList found;
        // The short names are joined in the order the index returned them, so the table states the
        // order of the results as well as which messages match.
        for (const SearchHit& hit : index_->hits(ids)) found << shortName(hit.path);
        QCOMPARE(found.join(' '), expected == "-" ? QString() : expected);
        // Nothing a query says reaches the tables.
        QCOMPARE(index_->count(), 7);
    }

    void limitKeepsTheNewest() {
        QList<qint64> ids;
        QString error;
        // More than two messages match "alice", so the limit has to choose; m05 coming first shows
        // that the cut is made after sorting by date, newest first.
        QVERIFY(index_->search("alice", 2, &ids, &error));
        const QList<SearchHit> hits = index_->hits(ids);
        QCOMPARE(hits.size(), 2);
        QCOMPARE(shortName(hits[0].path), "m05");
        QCOMPARE(hits[0].from, "Bob <bob@example.org>");
        QCOMPARE(hits[0].subject, "Lunch tomorrow?");
        QCOMPARE(hits[0].labels, QStringList({"Inbox", "Starred"}));
        // QDateTime compares points in time, so this holds whatever zone the hit's date is
        // expressed in.
        QCOMPARE(hits[0].date, QDateTime(QDate(2023, 7, 1), QTime(12, 0), Qt::UTC));
    }

    void decodedFields() {
        MimeDocument doc;
        QString error;
        // These checks read the files directly and leave the index out, so a failure here points
        // at the parser and not at the search.
        QVERIFY(mime::readFile(accountDir() + "/2020/01/m02-encoded.eml", &doc, &error));
        QCOMPARE(doc.subject, QString::fromUtf8("Über das Treffen"));
        QCOMPARE(doc.from, QString::fromUtf8("Jürgen Müller <juergen@example.de>"));
        QCOMPARE(doc.plain.trimmed(), QString::fromUtf8("Grüße aus Köln und bis bald."));
        QVERIFY(mime::readFile(accountDir() + "/2020/01/m04-attachment.eml", &doc, &error));
        QCOMPARE(doc.attachmentNames(), QStringList{QString::fromUtf8("Verträge.pdf")});
        QByteArray pdf;
        // The part is named by what the parse above left in doc.attachments, so the raw bytes
        // given here must be those of the same message.
        QVERIFY(mime::partBytes(readAll(accountDir() + "/2020/01/m04-attachment.eml"),
                                doc.attachments[0].part, &pdf, &error));
        QVERIFY(pdf.startsWith("%PDF-1.4"));
    }

    // A labels change after indexing shows in label: and in the results.
    void labelsFollowTheMessageIndex() {
        const QString path = accountDir() + "/2020/01/m06-charset.eml";
        QString error;
        // The query writes the label in lower case with a hyphen for the space: label:zoo-trips
        // has to match "Zoo Trips".
        QVERIFY2(index_->setLabels(path, {"\\Inbox", "Zoo Trips"}, &error), qPrintable(error));
        QList<qint64> ids;
        QVERIFY(index_->search("label:zoo-trips", 0, &ids, &error));
        // value(0) gives an empty hit when there are none, so a failed search shows up as a wrong
        // path and not as an index out of range.
        QCOMPARE(index_->hits(ids).value(0).path, path);
        // An empty list takes all labels off the message. ids still holds the hit from the first
        // search, so the check below also shows that search replaces the list it is given.
        QVERIFY(index_->setLabels(path, {}, &error));
        QVERIFY(index_->search("label:zoo-trips", 0, &ids, &error));
        QVERIFY(ids.isEmpty());
    }

    // Damaged and hostile messages are read as far as they go, quickly, and say what was wrong.
    void hostileMessages_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("bodyStart");
        QTest::addColumn<QString>("problem");  // part of what `problems` says; empty: nothing
        const QByteArray head = "From: x@example.com\nSubject: hostile\n";
        // The header opens b0 and each of the 4999 rounds opens the next boundary inside the one
        // before, so with the outermost there are 5000 multiparts and none is ever closed. A
        // reader that recurses without a depth limit could run out of stack here.
        QByteArray nested = head + "Content-Type: multipart/mixed; boundary=b0\n\n";
        for (int i = 1; i < 5000; ++i)
            nested += "--b" + QByteArray::number(i - 1) + "\nContent-Type: multipart/mixed; boundary=b" +
                      QByteArray::number(i) + "\n\n";
        // 3 MiB, or 3145728 bytes, against the 65536 that hostileMessages allows for the text of a
        // part.
        QByteArray huge = head + "Content-Type: text/plain\n\n" + QByteArray(3 * 1024 * 1024, 'a');
        QByteArray attached = head + "Content-Type: message/rfc822\n\n";
        // Each round adds a message that says it contains another. The expected subject is still
        // "hostile", so the headers of the inner messages must not replace the outer one's.
        for (int i = 0; i < 40; ++i) attached += "Subject: inner\nContent-Type: message/rfc822\n\n";
        QTest::addRow("nested 5000 multiparts") << nested << "hostile"
                                                << ""
                                                << "nested too deep";
        QTest::addRow("40 attached messages inside each other") << attached << "hostile"
                                                                << ""
                                                                << "nested too deep";
        // The text names a multipart type a hundred times without being one. The body has to come
        // back as plain text, so Content-Type lines count in headers only.
        QTest::addRow("a body that talks of multiparts")
            << head + "Content-Type: text/plain\n\n" +
                   QByteArray("a Content-Type: multipart/mixed\n").repeated(100)
            << "hostile"
            << "a Content-Type: multipart/mixed"
            << "";
        QTest::addRow("a part larger than the cap") << huge << "hostile"
                                                    << "aaaa"
                                                    << "was cut";
        // Byte 0xe9 is é in Latin-1, and the row expects "café": text in a charset nobody knows is
        // still shown, with the trouble noted in problems.
        QTest::addRow("unknown charset") << head + "Content-Type: text/plain; charset=\"x-\xff\"\n\ncaf\xe9"
                                         << "hostile" << QString::fromUtf8("café") << "unknown charset";
        // The literal is in pieces because a \x escape takes in all the hex digits after it:
        // written in one, \x01 would swallow the b that follows and give another value.
        QTest::addRow("broken base64") << head +
                                              "Content-Transfer-Encoding: base64\n\nSGVs!!!\x01"
                                              "bG8g\x02"
                                              "d29y\xff"
                                              "bGQ"
                                       << "hostile"
                                       << "Hello wor"
                                       << "";
        // The encoded word gives no text of its own, and trimmed() in hostileMessages drops the
        // space that stood between it and "ok".
        QTest::addRow("bad encoded word") << QByteArray("Subject: =?x-bogus?B?@@@?= ok\n\nbody") << "ok"
                                          << "body"
                                          << "";
        QTest::addRow("empty file") << QByteArray() << ""
                                    << ""
                                    << "";
        // Built by size and not from a literal, so the 4096 zero bytes are part of the data. The
        // 8192 bytes hold no line break and no colon, hence no header to find.
        QTest::addRow("binary junk") << QByteArray(4096, '\0') + QByteArray(4096, '\xff') << ""
                                     << ""
                                     << "";
        // The closing --zz-- line is missing, so the part has to run to the end of the data and
        // keep its text.
        QTest::addRow("unterminated multipart")
            << head +
                   "Content-Type: multipart/mixed; boundary=zz\n\n--zz\nContent-Type: text/plain\n\npartial"
            << "hostile"
            << "partial"
            << "";
    }

    void hostileMessages() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, subject);
        QFETCH(QString, bodyStart);
        QFETCH(QString, problem);
        // Only the cap on the text of a part is lowered, to 65536 bytes; the other limits stay at
        // their defaults, the nesting depth among them.
        mime::Limits limits;
        limits.partText = 64 * 1024;
        QElapsedTimer took;
        took.start();
        const MimeDocument doc = mime::read(bytes, limits);
        QCOMPARE(doc.subject.trimmed(), subject);
        // An empty bodyStart or problem switches that check off for the row; it does not ask for
        // an empty body or an empty list of problems.
        if (!bodyStart.isEmpty())
            QVERIFY2(doc.bodyText().startsWith(bodyStart), qPrintable(doc.bodyText().left(80)));
        // Measured in UTF-8 bytes after decoding, where text can be longer than it was in the
        // message: é takes one byte in Latin-1 and two in UTF-8.
        QVERIFY(doc.plain.toUtf8().size() <= limits.partText);
        if (!problem.isEmpty())
            QVERIFY2(doc.problems.join(';').contains(problem), qPrintable(doc.problems.join(';')));
    }

    // A file bigger than the file cap: the start is indexed, the rest never read.
    void fileCap() {
        // In the home but outside the backup folder, so no catch-up over the shared mailbox picks
        // it up and the count stays at seven.
        const QString path = home_->path() + "/big.eml";
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("Subject: big\nContent-Type: text/plain\n\nneedle ");
        f.write(QByteArray(2 * 1024 * 1024, 'x'));
        f.close();
        mime::Limits limits;
        // The file is a little over 2 MiB, so about half of it lies beyond this cap.
        limits.fileBytes = 1024 * 1024;
        MimeDocument doc;
        QString error;
        // A file that was cut still counts as read: the return value is true and the cut is told
        // in problems only.
        QVERIFY(mime::readFile(path, &doc, &error, limits));
        QCOMPARE(doc.subject, "big");
        QVERIFY(doc.plain.startsWith("needle"));
        QVERIFY(doc.problems.join(';').contains("only the first 1 MB"));

        // Read next on the same thread, a short file is read whole and alone.
        const QString small = home_->path() + "/small.eml";
        QFile s(small);
        QVERIFY(s.open(QIODevice::WriteOnly));
        s.write("Subject: small\nContent-Type: text/plain\n\nshort body\n");
        s.close();
        // doc still holds the big message from above, so the checks below also show that readFile
        // starts afresh and leaves no text or problem behind from the last one.
        QVERIFY(mime::readFile(small, &doc, &error, limits));
        QCOMPARE(doc.subject, "small");
        QCOMPARE(doc.plain, "short body\n");
        QVERIFY2(doc.problems.isEmpty(), qPrintable(doc.problems.join(';')));

        // What cannot be read says why, a pipe where a message was too (at once: nothing writes to it).
        const QString pipe = home_->path() + "/pipe.eml";
        // Opening a pipe for reading normally blocks until someone opens it for writing. Nobody
        // does here, so a reader that opened it like any file would hang the test.
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        for (const QString& unreadable : {home_->path() + "/missing.eml", home_->path(), pipe}) {
            // Cleared each time, or the message from one path would pass for that of the next.
            error.clear();
            QVERIFY(!mime::readFile(unreadable, &doc, &error, limits));
            QVERIFY2(!error.isEmpty(), qPrintable(unreadable));
        }
    }

    // Stopped after its first batch, the catch-up goes on from there next time.
    void catchUpResumes() {
        test::TempHome home;
        const QString root = home.path() + "/backup";
        const QString dir = root + "/Morrowkeep/" + kAccount + "/2021/05";
        QVERIFY(QDir().mkpath(dir));
        for (int i = 0; i < 600; ++i) {
            // Numbers are padded to four digits, m0007.eml for 7, so sorting by name and by number
            // gives the same order.
            QFile f(dir + QString("/m%1.eml").arg(i, 4, 10, QChar('0')));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QString("Subject: number %1\n\nword%1\n").arg(i).toUtf8());
        }
        QString error;
        auto index = SearchIndex::open(home.path() + "/s.sqlite", &error);
        QVERIFY(index);
        std::atomic_bool stop = false;
        // The message index named here does not exist, and later calls pass an empty path: a
        // catch-up works without one. The callback raises the stop flag at the first progress
        // report, which ends the run between two batches.
        auto first = search_filling::catchUp(root, home.path() + "/none.sqlite", *index, stop,
                                             [&](qint64, qint64) { stop = true; });
        QVERIFY(!first.complete);
        QVERIFY(!search_filling::caughtUp(*index, root));
        const qint64 afterFirst = index->count();
        // Both bounds matter: at 0 the stopped run would have kept nothing, and at 600 there would
        // be nothing left to resume.
        QVERIFY(afterFirst > 0 && afterFirst < 600);
        // A new connection, as after a restart.
        index = SearchIndex::open(home.path() + "/s.sqlite", &error);
        // The callback left the flag raised, and the second run would stop on it too.
        stop = false;
        auto second = search_filling::catchUp(root, QString(), *index, stop);
        QVERIFY(second.complete);
        // Only new files count as indexed. Had the first run kept 200, this one must report 400; a
        // run that began again from the start would report 600.
        QCOMPARE(second.indexed, 600 - afterFirst);
        QCOMPARE(index->count(), 600);
        QList<qint64> ids;
        QVERIFY(index->search("word599", 0, &ids, &error));
        QCOMPARE(ids.size(), 1);
        // Masked down to the read bits of group and others, which must all be off: the index holds
        // the text of private mail.
        QCOMPARE(QFileInfo(home.path() + "/s.sqlite").permissions() & (QFile::ReadOther | QFile::ReadGroup),
                 QFile::Permissions());
    }

    // A catch-up leaves out what is no longer in the backup folder.
    void catchUpDropsFilesGoneFromTheBackup() {
        test::TempHome home;
        const QString root = home.path() + "/backup";
        const QString dir = root + "/Morrowkeep/" + kAccount + "/2021/05";
        QVERIFY(QDir().mkpath(dir));
        for (const char* name : {"a", "b"}) {
            QFile f(dir + "/" + name + ".eml");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("Subject: ") + name + "\n\nwombat\n");
        }
        QString error;
        auto index = SearchIndex::open(home.path() + "/s.sqlite", &error);
        QVERIFY(index);
        std::atomic_bool stop = false;
        // The same word is in both messages, so later the number of hits alone tells whether the
        // removed one is gone.
        QVERIFY(search_filling::catchUp(root, QString(), *index, stop).complete);
        QList<qint64> ids;
        QVERIFY(index->search("wombat", 0, &ids, &error));
        QCOMPARE(ids.size(), 2);
        QVERIFY(QFile::remove(dir + "/a.eml"));
        QVERIFY(search_filling::catchUp(root, QString(), *index, stop).complete);
        QVERIFY(index->search("wombat", 0, &ids, &error));
        QCOMPARE(ids.size(), 1);
        QCOMPARE(index->hits(ids).value(0).path, dir + "/b.eml");
        // The count falls too, so the row has left the index and is not merely filtered out of the
        // results.
        QCOMPARE(index->count(), 1);
    }

    // A damaged search index is set aside, never deleted, and made again from
    // the backup: it must not stand between the user and their mail.
    void damagedIndexIsSetAsideAndBuiltAgain_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addRow("not a database") << QByteArray(4096, '\x5a');
        // The constructor stops at the end of the C string, so the zero byte that completes
        // SQLite's 16-byte signature is appended by hand. With 4080 bytes of junk that makes 4096,
        // a file that looks right at its start and fails only further on.
        QByteArray header("SQLite format 3");
        header.append('\0');
        QTest::addRow("a database's header, then junk") << header + QByteArray(4080, '\x01');
    }

    void damagedIndexIsSetAsideAndBuiltAgain() {
        QFETCH(QByteArray, bytes);
        test::TempHome home;
        const QString root = home.path() + "/backup";
        const QString dir = root + "/Morrowkeep/" + kAccount + "/2021/05";
        QVERIFY(QDir().mkpath(dir));
        QFile message(dir + "/m.eml");
        QVERIFY(message.open(QIODevice::WriteOnly));
        message.write("Subject: kept\n\nsalamander\n");
        // QFile buffers what is written and this object lives to the end of the test, so without
        // the close the catch-up could find an empty file. The same goes for the damaged index
        // below.
        message.close();
        const QString path = home.path() + "/s.sqlite";
        QFile damaged(path);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(bytes);
        damaged.close();
        QString error;
        auto index = SearchIndex::open(path, &error);
        QVERIFY2(index, qPrintable(error));
        // The name ends in something that varies, hence the pattern. Exactly one match means the
        // file was moved once, and the comparison below that its bytes were left alone.
        const QStringList aside = QDir(home.path()).entryList({"s.sqlite.damaged-*"});
        QCOMPARE(aside.size(), 1);
        QFile kept(home.path() + "/" + aside.first());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), bytes);
        std::atomic_bool stop = false;
        QVERIFY(search_filling::catchUp(root, QString(), *index, stop).complete);
        QList<qint64> ids;
        QVERIFY(index->search("salamander", 0, &ids, &error));
        QCOMPARE(ids.size(), 1);
    }

    // The store writer hands its records to the feeder, which indexes them on its own thread.
    void feedFromTheStoreWriter() {
        test::TempHome home;
        const QString root = home.path() + "/backup";
        QVERIFY(QDir().mkpath(root));
        QString error;
        auto records = MessageIndex::open(home.path() + "/Morrowkeep.sqlite", &error);
        QVERIFY(records);
        const QString searchPath = search_filling::indexBeside(home.path() + "/Morrowkeep.sqlite");
        {
            // Declared before the writer, and so destroyed after it: the onRecorded callback holds
            // a reference to the feeder and must not outlive it.
            search_filling::Feeder feeder(root, searchPath);
            std::atomic_bool stored = false;
            StoreWriter writer(root, std::move(records),
                               [&](QList<StoreOutcome>, QString) { stored = true; });
            // Set before the push, so that the one record of this test cannot be written before
            // anyone listens.
            writer.onRecorded([&](const QList<FolderInfo>& r) { feeder.push(r); });
            StoreItem item;
            item.directory = "Morrowkeep/" + kAccount + "/2024/02";
            item.name = "20240202-x.eml";
            item.bytes = "Subject: fed\nDate: Fri, 02 Feb 2024 10:00:00 +0000\n\nkumquat\n";
            item.record = FolderInfo(kAccount, "INBOX", "x", 0);
            item.record.gmailLabels = QStringList{"Fruit"};
            writer.push(item);
            // Waits for the store callback only. The indexing may still be under way, which is why
            // the search comes after the end of the block.
            QTRY_VERIFY(stored);
            // The writer then the feeder go; the feeder first indexes what it was handed.
        }
        auto index = SearchIndex::open(searchPath, &error);
        QVERIFY(index);
        QList<qint64> ids;
        // No catch-up runs in this test, so what is found came through the feeder. The word comes
        // from the message and the label from the record, so both have to have arrived.
        QVERIFY(index->search("kumquat label:fruit", 0, &ids, &error));
        QCOMPARE(index->hits(ids).value(0).path,
                 root + "/Morrowkeep/" + kAccount + "/2024/02/20240202-x.eml");
    }

    // A run that ends with a long queue of files to index does not wait for
    // them: they are left to the catch-up, which the index now calls for.
    void longQueueAtTheEndIsLeftToTheCatchUp() {
        test::TempHome home;
        const QString root = home.path() + "/backup";
        const QString relative = "Morrowkeep/" + kAccount + "/2021/06";
        QVERIFY(QDir().mkpath(root + "/" + relative));
        QList<FolderInfo> records;
        for (int i = 0; i < 700; ++i) {
            FolderInfo r(kAccount, "INBOX", QString("<%1@x>").arg(i), 0);
            r.path = r.slot = relative + QString("/m%1.eml").arg(i, 4, 10, QChar('0'));
            QFile f(root + "/" + r.path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QString("Subject: n%1\n\nnumbat\n").arg(i).toUtf8());
            records << r;
        }
        const QString searchPath = home.path() + "/s.sqlite";
        QString error;
        auto index = SearchIndex::open(searchPath, &error);
        QVERIFY(index);
        const std::atomic_bool stop = false;
        // The index is brought up to date first, so that the change in caughtUp further down can
        // only come from the feeder.
        QVERIFY(search_filling::catchUp(root, QString(), *index, stop).complete);
        QVERIFY(search_filling::caughtUp(*index, root));
        { search_filling::Feeder(root, searchPath).push(records); }
        // The temporary Feeder is destroyed at the end of its statement, with 700 records just
        // pushed, so its destructor is done by now. This connection was open all along and must
        // see that the mark was taken back by the other one.
        QVERIFY(!search_filling::caughtUp(*index, root));
        QCOMPARE(index->count(), 700);  // the catch-up above had found the files
        QVERIFY(QFile::remove(root + "/" + records[0].path));
        QVERIFY(search_filling::catchUp(root, QString(), *index, stop).complete);
        QCOMPARE(index->count(), 699);
        // A short queue is indexed before the feeder goes.
        records.resize(3);
        // Three records are left and mid(1) leaves out the first, whose file was removed above.
        // Two are pushed, and only this one is in Work, so in:work must find exactly one.
        records[1].folderName = "Work";
        { search_filling::Feeder(root, searchPath).push(records.mid(1)); }
        QVERIFY(search_filling::caughtUp(*index, root));
        QList<qint64> ids;
        QVERIFY(index->search("in:work", 0, &ids, &error));
        QCOMPARE(ids.size(), 1);
    }

    // mboxrd export read back by Python's mailbox module: the same bytes.
    void exportReadByPython() {
        QList<qint64> ids;
        QString error;
        QVERIFY(index_->search("in:anywhere", 0, &ids, &error));
        QList<mbox::Message> messages;
        QStringList expected;
        for (const SearchHit& hit : index_->hits(ids)) {
            messages.append({hit.path, hit.date});
            // Hashes of the files in the backup, in the order of the hits. Python prints one line
            // for each entry in the order of the mbox, so comparing the lists checks contents and
            // order together.
            expected << QString::fromLatin1(
                QCryptographicHash::hash(readAll(hit.path), QCryptographicHash::Sha256).toHex());
        }
        const QString target = home_->path() + "/out.mbox";
        QVERIFY2(mbox::write(messages, target, false, &error), qPrintable(error));
        QCOMPARE(QFileInfo(target).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup),
                 QFile::Permissions());
        // mboxrd: one ">" comes off every ">*From " line; the blank line ending each entry is Python's to
        // drop.
        const char* script = R"(
import hashlib, mailbox, re, sys
box = mailbox.mbox(sys.argv[1])
for key in box.iterkeys():
    b = re.sub(rb'(?m)^>(>*From )', rb'\1', box.get_bytes(key))
    print(hashlib.sha256(b).hexdigest())
)";
        QProcess python;
        python.start("python3", {"-c", script, target});
        // Also false when python3 cannot be started, so this test needs it on the path.
        QVERIFY(python.waitForFinished(60000));
        QCOMPARE(python.exitCode(), 0);
        QCOMPARE(QString::fromLatin1(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
                 expected);
        // Never over a file that is there.
        const QByteArray before = readAll(target);
        QVERIFY(!mbox::write(messages, target, false, &error));
        QVERIFY(error.contains("exists"));
        QCOMPARE(readAll(target), before);
        // A message that cannot be read leaves no file behind.
        const QString second = home_->path() + "/second.mbox";
        QVERIFY(!mbox::write({{home_->path() + "/missing.eml", QDateTime()}}, second, false, &error));
        QVERIFY(!QFileInfo::exists(second));
        // The names begin with a dot, so they are listed only with QDir::Hidden; without it the
        // check would pass whatever was left behind.
        QCOMPARE(QDir(home_->path()).entryList({".*.part"}, QDir::Hidden | QDir::Files), QStringList());
    }

    void quoting_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("body");  // the entry after its "From " line
        // A line that is already quoted gets one more ">", otherwise a reader could not tell it
        // from one quoted here. "Fromage" stays as it is because no space follows "From".
        QTest::addRow("from lines") << QByteArray("A\nFrom x\n>From y\nFromage\n")
                                    << QByteArray("A\n>From x\n>>From y\nFromage\n\n");
        // The message keeps its CRLF line ends, while the blank line added after it is a bare line
        // feed.
        QTest::addRow("crlf") << QByteArray("From x\r\nB\r\n") << QByteArray(">From x\r\nB\r\n\n");
        // Two line feeds are added: the first ends the last line and the second is the blank line
        // that separates entries.
        QTest::addRow("no last line break") << QByteArray("B") << QByteArray("B\n\n");
    }

    void quoting() {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, body);
        const QByteArray entry = mbox::entry(message, QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC));
        // The first line is cut off with its line feed and checked on its own. The day is written
        // without padding, "Jan 2".
        QCOMPARE(entry.left(entry.indexOf('\n') + 1),
                 QByteArray("From MAILER-DAEMON Thu Jan 2 03:04:05 2020\n"));
        QCOMPARE(entry.mid(entry.indexOf('\n') + 1), body);
    }

    // The command line over the same mailbox.
    void commandLine() {
        auto run = [&](const QStringList& args) {
            QProcess p;
            p.start(test::morrowkeepBinary(), args);
            test::ProcessResult r;
            // When the program does not start or takes over a minute, the result is returned as
            // constructed, with no output in it.
            if (!p.waitForFinished(60000)) return r;
            // A crash becomes -1, so it cannot be taken for one of the exit codes 0, 1 and 2
            // checked below.
            r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
            r.out = p.readAllStandardOutput();
            r.err = p.readAllStandardError();
            return r;
        };
        // Comes first: each run is a new process, and the later ones are given no folder, so they
        // depend on what this one saved.
        QCOMPARE(run({"--set-backup-folder", backup_}).exitCode, 0);
        test::ProcessResult r = run({"--search", "label:work", "--json"});
        QCOMPARE(r.exitCode, 0);
        const QList<QByteArray> lines = r.out.split('\n');
        QCOMPARE(lines.size(), 3);  // two and the last line break
        const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
        // QJsonObject gives its keys sorted, so this states which fields there are and not the
        // order they are printed in.
        QCOMPARE(first.keys(), QStringList({"date", "from", "labels", "path", "subject"}));
        QCOMPARE(first["subject"].toString(), "Contract");
        QCOMPARE(first["labels"].toArray().size(), 2);
        r = run({"--search", "alice", "--limit", "1"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out.count('\n'), 1);
        // The time is printed in local time; it reads 12:00 because the child process inherits the
        // TZ set in initTestCase.
        QVERIFY(r.out.contains("m05-crlf.eml\t2023-07-01 12:00\tBob <bob@example.org>\tLunch tomorrow?"));
        r = run({"--search", "has:nothing"});
        // Exit code 2 is for a query or an option that makes no sense, 1 for an export that
        // failed, as below. In both cases the reason goes to standard error with the program's
        // name in front.
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.err.startsWith("morrowkeep: "));
        QVERIFY(r.out.isEmpty());
        r = run({"--search", "x", "--limit", "many"});
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.err.startsWith("morrowkeep: --limit needs a number"));
        const QString target = home_->path() + "/cli.mbox";
        r = run({"--export-mbox", "in:inbox", target});
        QCOMPARE(r.exitCode, 0);
        // The first entry starts the file and has no line break before it, so the count misses it:
        // two found plus one makes the three inbox messages.
        QCOMPARE(readAll(target).count("\nFrom MAILER-DAEMON ") + 1, 3);
        r = run({"--export-mbox", "in:inbox", target});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.startsWith("morrowkeep: "));
        r = run({"--reindex"});
        QCOMPARE(r.exitCode, 0);
        // The whole mailbox again: rebuilding must neither lose a message nor count one twice.
        QVERIFY(r.out.contains("holds 7 messages"));
    }
};

// No widgets are used, so a QCoreApplication is enough and the test runs without a display. The
// class is declared in a .cpp file, which is why its .moc is included below.
QTEST_GUILESS_MAIN(SearchIndexTest)
#include "tst_search_index.moc"
