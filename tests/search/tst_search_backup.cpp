// The search index follows what backups learn from the server (a private
// Dovecot): messages given to or taken from folders, files gone from the
// backup.
#include <QtTest>

#include "core/Names.h"
#include "core/SettingsStore.h"
#include "search/IndexFiller.h"
#include "search/SearchIndex.h"
#include "tests/engine/BackupHarness.h"
#include "tests/fixtures/ScriptedImapServer.h"

using namespace mk;
using mk::test::BackupHarness;
using mk::test::DovecotServer;

namespace {

// The numbers of the seeded messages a query finds, in ascending order
// ("1 3"); their Message-IDs are <n.`tag`@morrowkeep.test>.
QString found(const QString& query, const QByteArray& tag = "seed") {
    QString error;
    const auto index = SearchIndex::open(search_filling::indexBeside(test::storePath()), &error);
    if (!index) return "cannot open: " + error;
    QList<qint64> ids;
    if (!index->search(query, 0, &ids, &error)) return "bad query: " + error;
    QList<int> numbers;
    for (const SearchHit& hit : index->hits(ids)) {
        const QString name = QFileInfo(hit.path).fileName();
        for (int n = 1; n < 10; ++n)
            if (name.contains("-" + QString::fromLatin1(DovecotServer::messageId(n, tag)))) numbers << n;
    }
    std::sort(numbers.begin(), numbers.end());
    QStringList out;
    for (int n : numbers) out << QString::number(n);
    return out.join(' ');
}

}  // namespace

class SearchBackupTest : public QObject {
    Q_OBJECT

  private slots:
    // A message copied into a folder is found there after the next run; one
    // expunged from a folder leaves it once the folder is listed whole.
    void foldersFollowTheServer() {
        BackupHarness h;
        h.server.seed("INBOX", {DovecotServer::message(1), DovecotServer::message(2)});
        h.server.seed("Work", {DovecotServer::message(3)});
        QVERIFY2(h.start({"INBOX", "Work"}), qPrintable(h.server.errorString()));
        QVERIFY(h.backUp());
        QCOMPARE(found("in:inbox"), "1 2");
        QCOMPARE(found("in:work"), "3");

        // 1 moves from INBOX to Work; 3 is given INBOX too.
        QVERIFY2(h.server.copyMessage("INBOX", 1, "Work"), qPrintable(h.server.errorString()));
        QVERIFY2(h.server.expunge("INBOX", 1), qPrintable(h.server.errorString()));
        QVERIFY2(h.server.copyMessage("Work", 1, "INBOX"), qPrintable(h.server.errorString()));
        QVERIFY(h.backUp());
        // The new copies were listed; INBOX only lost a message, which a
        // listing of its new messages cannot tell.
        QCOMPARE(found("in:work"), "1 3");
        QCOMPARE(found("in:inbox"), "1 2 3");

        SettingsStore::standard().setInteger(keys::FullListingDays, 0);
        QVERIFY(h.backUp());
        QCOMPARE(found("in:inbox"), "2 3");
        QCOMPARE(found("in:work"), "1 3");
        QCOMPARE(found("message"), "1 2 3");
        QCOMPARE(h.files().size(), 3);  // each message stored once

        // Gone from every folder: still in the backup and found by its words, in no folder.
        QVERIFY2(h.server.expunge("Work", 2), qPrintable(h.server.errorString()));
        QVERIFY(h.backUp());
        QCOMPARE(found("in:work"), "3");
        QCOMPARE(found("message"), "1 2 3");
    }

    // A file removed from the backup whose message is gone from the server
    // leaves the search results with its record.
    void filesGoneFromTheBackupLeaveTheResults() {
        BackupHarness h;
        h.server.seed("INBOX", {DovecotServer::message(1), DovecotServer::message(2)});
        QVERIFY2(h.start({"INBOX"}), qPrintable(h.server.errorString()));
        QVERIFY(h.backUp());
        QCOMPARE(found("message"), "1 2");
        const QStringList files = h.files();
        const auto second = std::find_if(files.cbegin(), files.cend(), [](const QString& f) {
            return f.contains("-" + QString::fromLatin1(DovecotServer::messageId(2)));
        });
        QVERIFY(second != files.cend());
        QVERIFY2(h.server.expunge("INBOX", 2), qPrintable(h.server.errorString()));
        QVERIFY(QFile::remove(h.backupFolder() + "/" + *second));
        QVERIFY2(h.backUp(), qPrintable(h.run->lastFailure()));
        QCOMPARE(found("message"), "1");
        QCOMPARE(found("in:inbox"), "1");
    }

    // Gmail's labels decide label: and in: where the server gives them; one
    // given later is learnt where the message is met again.
    void gmailLabelsFollowTheServer() {
        test::BackupHarnessWith<test::ScriptedImapServer> h;
        h.server.setGmailExtensions(true);
        const QStringList both{"\\Inbox", "Work"};
        auto message = [](quint32 uid, int n, quint64 gmailId, const QStringList& labels) {
            return test::ScriptedImapServer::Message{
                uid, test::ScriptedImapServer::message(n), {}, {}, gmailId, labels};
        };
        h.server.addMessage("INBOX", message(1, 1, 9001, both));
        h.server.addMessage("Work", message(1, 1, 9001, both));
        h.server.addMessage("Work", message(2, 2, 9002, {"Work"}));
        h.server.addMessage("[Gmail]/All Mail", message(1, 1, 9001, both));
        h.server.addMessage("[Gmail]/All Mail", message(2, 2, 9002, {"Work"}));
        h.server.addMessage("[Gmail]/All Mail", message(3, 3, 9003, {}));
        h.server.createFolder("Travel");
        QVERIFY2(h.start({"INBOX", "Work", "Travel", "[Gmail]/All Mail"}),
                 qPrintable(h.server.errorString()));
        QVERIFY2(h.backUp(), qPrintable(h.run->lastFailure()));
        QCOMPARE(found("label:work", "scripted"), "1 2");
        QCOMPARE(found("in:inbox", "scripted"), "1");
        QCOMPARE(found("label:travel", "scripted"), "");
        // Met in All Mail after their own folders, or only there: in:all finds them all.
        QCOMPARE(found("in:all", "scripted"), "1 2 3");

        h.server.addMessage("Travel", message(1, 1, 9001, {"\\Inbox", "Work", "Travel"}));
        QVERIFY2(h.backUp(), qPrintable(h.run->lastFailure()));
        QCOMPARE(found("label:travel", "scripted"), "1");
        QCOMPARE(found("label:work", "scripted"), "1 2");
    }
};

QTEST_GUILESS_MAIN(SearchBackupTest)
#include "tst_search_backup.moc"
