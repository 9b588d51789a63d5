#include <sys/stat.h>

#include <QDir>
#include <QFile>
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
    void cleanup() { CoreDataModel::resetSharedInstance(); }
    void storeMadeOnFirstUseAndRecordsFoundAgain();
    void savingWithoutChangesLeavesTheFileAlone();
    void unopenableStoreIsReportedAndKeepsRecordsInMemory();
};

void MessageIndexTest::storeMadeOnFirstUseAndRecordsFoundAgain() {
    test::TempHome home;
    const QString store = paths::documentsDir() + "/Morrowkeep.sqlite";
    CoreDataModel& model = CoreDataModel::sharedIntance();
    QVERIFY(!QFile::exists(store));
    ManagedObjectContext* context = model.managedObjectContext();
    QVERIFY(QFile::exists(store));
    context->insertFolderInfo({"a@example.org", "INBOX", "id-1@x", 5});
    context->insertFolderInfo({"a@example.org", "[Gmail]/All Mail", "id-1@x", 1});
    context->insertFolderInfo({"b@example.org", "INBOX", "other@x", 0});
    QVERIFY(model.saveContext(context));
    QVERIFY(!context->hasChanges());

    CoreDataModel::resetSharedInstance();  // as in a later process
    ManagedObjectContext* again = CoreDataModel::sharedIntance().managedObjectContext();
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
    CoreDataModel& model = CoreDataModel::sharedIntance();
    ManagedObjectContext* context = model.managedObjectContext();
    const QString store = paths::documentsDir() + "/Morrowkeep.sqlite";
    const QDateTime before = QFileInfo(store).lastModified();
    const qint64 size = QFileInfo(store).size();
    QTest::qWait(20);
    QVERIFY(model.saveContext(context));
    QCOMPARE(QFileInfo(store).lastModified(), before);
    QCOMPARE(QFileInfo(store).size(), size);
}

void MessageIndexTest::unopenableStoreIsReportedAndKeepsRecordsInMemory() {
    test::TempHome home;
    // A folder where the store file should be: the store cannot be opened.
    QVERIFY(QDir().mkpath(paths::documentsDir() + "/Morrowkeep.sqlite"));
    Logger::sharedIntance().writeToNSLog();
    QObject listener;
    int updates = 0;
    EventBus::defaultCenter().observe("TranactionLogUpdated", &listener, [&](const QVariant&) { ++updates; });

    CoreDataModel& model = CoreDataModel::sharedIntance();
    ManagedObjectContext* context = model.managedObjectContext();
    QCOMPARE(updates, 1);
    context->insertFolderInfo({"a@example.org", "INBOX", "kept@x", 1});
    QVERIFY(!model.saveContext(context));
    QCOMPARE(updates, 2);
    QCOMPARE(context->fetchFolderInfos("kept@x").size(), 1);  // not lost
    Logger::sharedIntance().restoreStdErr();

    QFile log(Logger::logFilePath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QVERIFY(text.contains("] Unresolved error Error Domain=YOUR_ERROR_DOMAIN Code=9999"));
    QVERIFY(text.contains("There was an error creating or loading the application's saved data."));
    QCOMPARE(text.count("Unresolved error "), 2);
}

QTEST_GUILESS_MAIN(MessageIndexTest)
#include "tst_message_index.moc"
