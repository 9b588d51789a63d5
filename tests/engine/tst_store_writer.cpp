#include <QDir>
#include <QFile>
#include <QtTest>
#include <atomic>

#include "core/MessageIndex.h"
#include "engine/StoreWriter.h"
#include "tests/fixtures/TempHome.h"

using namespace mk;

namespace {

const QString kAccount = QStringLiteral("alice@example.com");
const QString kMonth = QStringLiteral("Morrowkeep/alice@example.com/2024/02");

QByteArray message(int n) {
    return "Message-ID: <" + QByteArray::number(n) + "@writer.test>\nSubject: n\n\n" +
           QByteArray(1000 + n, char('a' + n % 26)) + "\n";
}

}  // namespace

class StoreWriterTest : public QObject {
    Q_OBJECT
  private slots:
    // How a run ends decides what becomes of the messages still queued: a
    // limit or a fault keeps them (they arrived whole), a cancel drops what
    // was not started. Either way every file is whole, under its final name,
    // with its record, and no temporary file is left.
    void whatIsQueuedWhenTheRunEnds_data() {
        QTest::addColumn<bool>("finishQueued");
        QTest::addRow("ended by a limit or a fault") << true;
        QTest::addRow("cancelled") << false;
    }
    void whatIsQueuedWhenTheRunEnds() {
        QFETCH(bool, finishQueued);
        test::TempHome home;
        const QString root = home.path() + "/backup";
        QVERIFY(QDir().mkpath(root));
        const QString indexPath = home.path() + "/Morrowkeep.sqlite";
        QString error;
        auto index = MessageIndex::open(indexPath, &error);
        QVERIFY2(index, qPrintable(error));
        // More than one group (kMaxGroup), pushed faster than they are synced.
        const int count = StoreWriter::kMaxGroup * 2 + 50;
        std::atomic_int stored = 0;
        {
            StoreWriter writer(root, std::move(index), [&](QList<StoreOutcome> outcomes, QString) {
                for (const StoreOutcome& o : outcomes) stored += o.kind == StoreOutcome::Kind::Stored;
            });
            for (int n = 0; n < count; ++n) {
                StoreItem item;
                item.directory = kMonth;
                item.name = QStringLiteral("20240202-%1@writer.test.eml").arg(n);
                item.bytes = message(n);
                item.record =
                    FolderInfo(kAccount, "INBOX", QStringLiteral("%1@writer.test").arg(n), quint32(n + 1));
                writer.push(std::move(item));
            }
            if (finishQueued) writer.finishQueued();
        }
        const QDir month(root + "/" + kMonth);
        const QStringList files = month.entryList(QDir::Files | QDir::Hidden);
        if (finishQueued) QCOMPARE(files.size(), count);
        QCOMPARE(files.size(), int(stored));
        auto check = MessageIndex::open(indexPath, &error);
        QVERIFY2(check, qPrintable(error));
        for (const QString& name : files) {
            QVERIFY2(!name.startsWith('.'), qPrintable(name));
            const int n = name.section('-', 1).section('@', 0, 0).toInt();
            QFile file(month.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), message(n));
            QCOMPARE(
                check->recordsOfMessageId(kAccount, QStringLiteral("%1@writer.test").arg(n), &error).size(),
                1);
        }
    }
};

QTEST_GUILESS_MAIN(StoreWriterTest)
#include "tst_store_writer.moc"
