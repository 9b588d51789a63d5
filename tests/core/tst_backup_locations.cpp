/*
 * Checks the list of backup folders as it is kept on disk, and how a run picks one folder from it.
 * Locations are made from paths, saved as a list and read back, so the checks see the stored form
 * and not the objects first made. Which folder is current is not part of the list: it is a
 * separate setting holding a path, and the two are matched when a folder is looked up or chosen.
 * Each test sets up its own temporary home before it touches either. Two data tables supply the
 * damaged files and the combinations of list, setting and disk state.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include "core/BackupLocations.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "platform/Paths.h"
#include "tests/fixtures/HostilePlists.h"
#include "tests/fixtures/TempHome.h"

using namespace mk;
namespace bl = mk::backup_locations;

class BackupLocationsTest : public QObject {
    Q_OBJECT
  private slots:
    // The standard settings store outlives a single test. Without this reset, run before each test
    // and each data row, a current folder set by one would still be set in the next.
    void init() { SettingsStore::resetStandard(); }
    void savedListReadsBackAndFindsTheCurrentOne();
    void absentFolderIsKeptAndMarked();
    void damagedFileIsKeptAside_data();
    void damagedFileIsKeptAside();
    void chooseForRun_data();
    void chooseForRun();
};

// Two folders share the last name "Backups", so entries can be told apart by their full path
// alone.
void BackupLocationsTest::savedListReadsBackAndFindsTheCurrentOne() {
    test::TempHome home;
    // With no file written yet, reading gives an empty list and not a failure.
    QVERIFY(bl::getSavedBookmarkForSnapshot().isEmpty());
    const QString a = home.path() + "/Backups", b = home.path() + "/other/Backups";
    QVERIFY(QDir().mkpath(a) && QDir().mkpath(b));
    // The trailing slash is dropped from the stored path. Otherwise the last path part, which
    // becomes the name, would be empty.
    const BackupLocation first = bl::makeBackupLocation(a + "/");
    QCOMPARE(first.value("FilePath").toString(), a);
    QCOMPARE(first.value("FileName").toString(), QStringLiteral("Backups"));
    // The third entry repeats the first folder. The size of 3 below shows that saving keeps
    // duplicates and does not merge them.
    QVERIFY(bl::saveBackupLocations({first, bl::makeBackupLocation(b), bl::makeBackupLocation(a)}));

    const QList<BackupLocation> list = bl::getSavedBookmarkForSnapshot();
    QCOMPARE(list.size(), 3);
    QCOMPARE(list[1].value("FilePath").toString(), b);
    QCOMPARE(list[1].value("FileName").toString(), QStringLiteral("Backups"));  // same name, other folder
    // Nothing is current until the setting names a folder, however many are stored.
    QVERIFY(!bl::currentBackupLocation(list));
    SettingsStore::standard().setString(mk::keys::BackUpFilePath, b);
    QCOMPARE(bl::currentBackupLocation(list)->value("FilePath").toString(), b);
    // Opening gives the path while the folder exists, and no value once it has been removed below.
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
    // The entry still gives its path, in its old place in the list, though the folder was already
    // gone when the list was read.
    QCOMPARE(bl::locationPath(list[0]), a);
    QVERIFY(!bl::isAvailable(list[0]));
    QVERIFY(bl::isAvailable(list[1]));
    QVERIFY(QDir().mkpath(a));
    // Availability is looked up on disk at each call: the same entry, without reading the list
    // again, turns available once the folder is back.
    QVERIFY(bl::isAvailable(list[0]));
}

// Content that must not be taken for a list, each for another reason: a well-formed plist with the
// wrong root, nesting of extreme depth in both the XML and the binary form, and sheer size.
void BackupLocationsTest::damagedFileIsKeptAside_data() {
    using test::PlistRoot;
    QTest::addColumn<QByteArray>("content");
    QTest::addRow("a dictionary") << QByteArray(
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>x</key><string>y</string></dict></plist>");
    // A reader that calls itself once per level could exhaust the stack at this depth and end the
    // whole test run, instead of reporting a damaged file.
    QTest::addRow("200,000 nested arrays") << test::nestedXmlPlist(200000, PlistRoot::List);
    QTest::addRow("200,000 nested arrays, binary") << test::nestedBinaryPlist(200000, PlistRoot::List);
    QTest::addRow("20 MB") << test::oversizedPlist(20 * 1024 * 1024, PlistRoot::List);
}

// Puts the content where the list belongs and reads the list once. The reading alone must give an
// empty list and move the file aside under a new name.
void BackupLocationsTest::damagedFileIsKeptAside() {
    QFETCH(QByteArray, content);
    test::TempHome home;
    QVERIFY(QDir().mkpath(bl::directoryPath()));
    QFile f(bl::filePath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    QVERIFY(bl::getSavedBookmarkForSnapshot().isEmpty());
    // Moved, not copied: the old name is free again for the next list that is saved.
    QVERIFY(!QFile::exists(bl::filePath()));
    const QStringList aside = QDir(bl::directoryPath()).entryList({"backup.plist.damaged-*"});
    QCOMPARE(aside.size(), 1);
    // Just the sizes are compared, which is enough to show that the file set aside was not cut
    // short.
    QCOMPARE(QFileInfo(bl::directoryPath() + "/" + aside.first()).size(), content.size());
}

// The one choice every run makes (backup, snapshot, restore, verify).
void BackupLocationsTest::chooseForRun_data() {
    using O = bl::RunFolder::Outcome;
    QTest::addColumn<QStringList>("stored");  // folders under the home, oldest first
    QTest::addColumn<QString>("current");     // the "BackUpFilePath" setting; null: not set
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("path");          // the folder chosen; empty: none
    QTest::addColumn<QString>("currentAfter");  // the setting afterwards
    QTest::addColumn<QString>("reason");        // %1 is the home folder
    // Stored in this order, B is the newest, which the rows below rely on.
    const QStringList two{"A", "B"};
    QTest::addRow("none stored") << QStringList() << QString() << "" << int(O::NoneStored) << "" << QString()
                                 << "no backup folder is set";
    // A is the older of the two, so choosing it shows that the setting goes before age.
    QTest::addRow("current one present") << two << "A"
                                         << "" << int(O::Opened) << "A"
                                         << "A"
                                         << "";
    // The folder picked becomes the current one: the setting, unset before, holds B afterwards.
    QTest::addRow("none current: the newest") << two << QString() << "" << int(O::Opened) << "B"
                                              << "B"
                                              << "";
    // A setting that names a folder outside the list counts as no choice and is replaced by B.
    QTest::addRow("current one not stored: the newest") << two << "C"
                                                        << "" << int(O::Opened) << "B"
                                                        << "B"
                                                        << "";
    // B is there and could be used, yet the run does not fall back to it. The setting stays at A,
    // so the user's choice holds until the disk returns.
    QTest::addRow("current one unavailable")
        << two << "A"
        << "remove A" << int(O::Unavailable) << "A"
        << "A"
        << "the backup folder %1/A is unavailable (is its disk connected?)";
    // Something exists at the path, so this is told apart from a missing disk and gets a reason of
    // its own.
    QTest::addRow("current one is a file") << two << "A"
                                           << "file at A" << int(O::CannotOpen) << "A"
                                           << "A"
                                           << "the backup folder %1/A cannot be opened";
}

void BackupLocationsTest::chooseForRun() {
    QFETCH(QStringList, stored);
    QFETCH(QString, current);
    QFETCH(QString, setup);
    QFETCH(int, outcome);
    QFETCH(QString, path);
    QFETCH(QString, currentAfter);
    QFETCH(QString, reason);
    test::TempHome home;
    // Turns a name from the table into a path under the home. An empty or null name comes back
    // unchanged, so "none" does not become the home folder itself.
    const auto at = [&home](const QString& name) { return name.isEmpty() ? name : home.path() + "/" + name; };
    QList<BackupLocation> list;
    for (const QString& name : stored) {
        QVERIFY(QDir().mkpath(at(name)));
        list << bl::makeBackupLocation(at(name));
    }
    // With nothing stored no list is saved at all, so that row runs as on a first start.
    if (!list.isEmpty()) QVERIFY(bl::saveBackupLocations(list));
    if (!current.isNull()) SettingsStore::standard().setString(mk::keys::BackUpFilePath, at(current));
    // The folder has to go in both cases, since a file cannot be created where a folder of that
    // name stands.
    if (setup == "remove A" || setup == "file at A") QVERIFY(QDir(at("A")).removeRecursively());
    if (setup == "file at A") {
        QFile file(at("A"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    const bl::RunFolder chosen = bl::chooseForRun();
    QCOMPARE(int(chosen.outcome), outcome);
    QCOMPARE(chosen.opened(), outcome == int(bl::RunFolder::Outcome::Opened));
    QCOMPARE(chosen.path, at(path));
    QCOMPARE(chosen.reason(), reason.isEmpty() ? reason : reason.arg(home.path()));
    QCOMPARE(SettingsStore::standard().stringForKey(mk::keys::BackUpFilePath), at(currentAfter));
    if (setup == "remove A") QVERIFY(!QFileInfo::exists(at("A")));      // never made anew in its place
    QCOMPARE(bl::getSavedBookmarkForSnapshot().size(), stored.size());  // nothing dropped
}

QTEST_GUILESS_MAIN(BackupLocationsTest)
#include "tst_backup_locations.moc"
