// The copy job on its own: the same listing, plan, download and write steps
// fill the snapshot tree as they fill the backup tree.
#include <QCoreApplication>
#include <QDirIterator>
#include <QSignalSpy>
#include <QTest>

#include "core/MessageIndex.h"
#include "engine/CopyJob.h"
#include "engine/SnapshotTree.h"
#include "tests/fixtures/DovecotServer.h"
#include "tests/fixtures/TempHome.h"

using namespace mk;
using mk::test::DovecotServer;

namespace {

QStringList filesUnder(const QString& root) {
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next().mid(root.size() + 1);
    out.sort();
    return out;
}

// Runs a job to its end; nothing when it never ended.
std::optional<CopyResult> copy(CopyRequest request) {
    CopyJob job(std::move(request));
    QSignalSpy finished(&job, &CopyJob::finished);
    job.start();
    if (finished.isEmpty() && !finished.wait(60000)) return std::nullopt;
    return finished.first().at(0).value<CopyResult>();
}

}  // namespace

Q_DECLARE_METATYPE(mk::CopyResult)

class CopyJobTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { qRegisterMetaType<CopyResult>(); }
    void snapshotTree();
};

void CopyJobTest::snapshotTree() {
    test::TempHome home;
    DovecotServer server;
    server.seed("INBOX", {DovecotServer::message(1), DovecotServer::message(2)});
    server.seed("[Gmail]/Sent Mail", {DovecotServer::message(1)});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const QString backups = home.path() + "/Backups";
    QVERIFY(QDir().mkpath(backups));

    CopyRequest request;
    request.host = server.hostAndPort();
    request.address = server.user();
    request.password = server.password();
    request.folders = QStringList{"INBOX", "[Gmail]/Sent Mail"};
    request.destination = std::make_shared<SnapshotTree>(backups, server.user());
    request.indexPath = home.path() + "/index.sqlite";
    std::optional<CopyResult> result = copy(request);
    QVERIFY(result);
    QVERIFY2(result->complete(), qPrintable(result->failures.join('\n')));
    QCOMPARE(result->stored, 3);  // a snapshot files a message under every folder it copies
    const QString account = "SnapShot/" + server.user();
    // Each folder's files with the metadata that describes them.
    QCOMPARE(filesUnder(backups), (QStringList{account + "/INBOX/.morrowkeep-folder.jsonl",
                                               account + "/INBOX/1.seed@morrowkeep.test.eml",
                                               account + "/INBOX/2.seed@morrowkeep.test.eml",
                                               account + "/[Gmail]/Sent Mail/.morrowkeep-folder.jsonl",
                                               account + "/[Gmail]/Sent Mail/1.seed@morrowkeep.test.eml"}));
    std::unique_ptr<MessageIndex> index = MessageIndex::open(request.indexPath, nullptr);
    QVERIFY(index);
    const QList<FolderInfo> records = index->recordsWithMessageId(DovecotServer::messageId(1));
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[1].folderName, QStringLiteral("[Gmail]/Sent Mail"));
    QCOMPARE(records[1].path, account + "/[Gmail]/Sent Mail/1.seed@morrowkeep.test.eml");

    // Again: everything is in place, nothing is downloaded.
    result = copy(request);
    QVERIFY(result && result->complete());
    QCOMPARE(result->stored, 0);
    QCOMPARE(result->alreadyThere, 3);
}

QTEST_GUILESS_MAIN(CopyJobTest)
#include "tst_copy_job.moc"
