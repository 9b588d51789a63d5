#include <QDir>
#include <QFile>
#include <QTest>

#include "core/BackupLocations.h"
#include "core/SettingsStore.h"
#include "platform/Paths.h"
#include "tests/fixtures/TempHome.h"

using namespace mk;
namespace bl = mk::backup_locations;

class BackupLocationsTest : public QObject {
    Q_OBJECT
  private slots:
    void init() { SettingsStore::resetStandard(); }
    void savedListReadsBackAndFindsTheCurrentOne();
    void absentFolderIsKeptAndMarked();
    void damagedFileIsKeptAside();
};

void BackupLocationsTest::savedListReadsBackAndFindsTheCurrentOne() {
    test::TempHome home;
    QVERIFY(bl::getSavedBookmarkForSnapshot().isEmpty());
    const QString a = home.path() + "/Backups", b = home.path() + "/other/Backups";
    QVERIFY(QDir().mkpath(a) && QDir().mkpath(b));
    const BackupLocation first = bl::makeBackupLocation(a + "/");
    QCOMPARE(first.value("FilePath").toString(), a);
    QCOMPARE(first.value("FileName").toString(), QStringLiteral("Backups"));
    QVERIFY(bl::saveBackupLocations({first, bl::makeBackupLocation(b), bl::makeBackupLocation(a)}));

    const QList<BackupLocation> list = bl::getSavedBookmarkForSnapshot();
    QCOMPARE(list.size(), 3);
    QCOMPARE(list[1].value("FilePath").toString(), b);
    QCOMPARE(list[1].value("FileName").toString(), QStringLiteral("Backups"));  // same name, other folder
    QVERIFY(!bl::currentBackupLocation(list));
    SettingsStore::standard().setString("BackUpFilePath", b);
    QCOMPARE(bl::currentBackupLocation(list)->value("FilePath").toString(), b);
    QCOMPARE(bl::openBackupLocation(list[1]), std::optional<QString>(b));
    QVERIFY(QDir(b).removeRecursively());
    QVERIFY(!bl::openBackupLocation(list[1]));
}

// A backup disk that is not plugged in is not forgotten.
void BackupLocationsTest::absentFolderIsKeptAndMarked() {
    test::TempHome home;
    const QString a = home.path() + "/A", b = home.path() + "/B";
    QVERIFY(QDir().mkpath(a) && QDir().mkpath(b));
    QVERIFY(bl::saveBackupLocations({bl::makeBackupLocation(a), bl::makeBackupLocation(b)}));
    QVERIFY(QDir(a).removeRecursively());
    const QList<BackupLocation> list = bl::getSavedBookmarkForSnapshot();
    QCOMPARE(list.size(), 2);
    QCOMPARE(bl::locationPath(list[0]), a);
    QVERIFY(!bl::isAvailable(list[0]));
    QVERIFY(bl::isAvailable(list[1]));
    QVERIFY(QDir().mkpath(a));
    QVERIFY(bl::isAvailable(list[0]));
}

void BackupLocationsTest::damagedFileIsKeptAside() {
    test::TempHome home;
    QVERIFY(QDir().mkpath(bl::directoryPath()));
    QFile f(bl::filePath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>x</key><string>y</string></dict></plist>");
    f.close();
    QVERIFY(bl::getSavedBookmarkForSnapshot().isEmpty());
    QVERIFY(!QFile::exists(bl::filePath()));
    QCOMPARE(QDir(bl::directoryPath()).entryList({"backup.plist.damaged-*"}).size(), 1);
}

QTEST_GUILESS_MAIN(BackupLocationsTest)
#include "tst_backup_locations.moc"
