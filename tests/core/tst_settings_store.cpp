#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimeZone>

#include "core/PlistFile.h"
#include "core/SettingsStore.h"
#include "platform/Paths.h"
#include "tests/fixtures/TempHome.h"

using mk::SettingsStore;

class SettingsStoreTest : public QObject {
    Q_OBJECT
private slots:
    void typedValuesSurviveANewStore();
    void absentKeysReadNeutral();
    void registeredDefaultIsOverriddenThenRestoredByRemove();
    void damagedFileIsKeptAndStoreStartsEmpty_data();
    void damagedFileIsKeptAndStoreStartsEmpty();
    void unwritableFolderKeepsValuesInMemory();
};

void SettingsStoreTest::typedValuesSurviveANewStore() {
    mk::test::TempHome home;
    const QDateTime when(QDate(2016, 12, 14), QTime(9, 5, 30), Qt::UTC);
    {
        SettingsStore store(mk::paths::settingsFile());
        store.setBool("B", true);
        store.setInteger("I", -42);
        store.setInteger("Big", Q_INT64_C(9007199254740993));
        store.setDouble("D", 37800.5);
        store.setString("S", QStringLiteral("Last backup:Dec 14 9.5 ünï"));
        store.setDate("T", when);
        store.setObject("M", QVariantMap{{"hostname", "imap.example.org"}});
    }
    SettingsStore again(mk::paths::settingsFile());
    QCOMPARE(again.boolForKey("B"), true);
    QCOMPARE(again.integerForKey("I"), -42);
    QCOMPARE(again.integerForKey("Big"), Q_INT64_C(9007199254740993));
    QCOMPARE(again.doubleForKey("D"), 37800.5);
    QCOMPARE(again.stringForKey("S"), QStringLiteral("Last backup:Dec 14 9.5 ünï"));
    QCOMPARE(again.dateForKey("T"), when);
    QCOMPARE(again.dictionaryForKey("M").value("hostname").toString(), QStringLiteral("imap.example.org"));
    // An integer read as a boolean is true when not 0.
    QCOMPARE(again.boolForKey("I"), true);
}

void SettingsStoreTest::absentKeysReadNeutral() {
    mk::test::TempHome home;
    SettingsStore store(mk::paths::settingsFile());
    QCOMPARE(store.boolForKey("NotificationEnabled"), false);
    QCOMPARE(store.integerForKey("NotificationEnabled"), 0);
    QCOMPARE(store.doubleForKey("ScheduleTime"), 0.0);
    QVERIFY(store.stringForKey("LastBackUpTime").isNull());
    QVERIFY(!store.dateForKey("ScheduleStartDate").isValid());
    QVERIFY(store.dictionaryForKey("hostInfoDictionary").isEmpty());
    QVERIFY(!store.objectForKey("LastBackUpTime").isValid());
    // Reading writes nothing.
    QVERIFY(!QFile::exists(mk::paths::settingsFile()));
}

void SettingsStoreTest::registeredDefaultIsOverriddenThenRestoredByRemove() {
    mk::test::TempHome home;
    SettingsStore store(mk::paths::settingsFile());
    store.registerDefaults({{"HostName", "imap.gmail.com"}});
    QCOMPARE(store.stringForKey("HostName"), QStringLiteral("imap.gmail.com"));
    store.setString("HostName", "imap.example.org");
    QCOMPARE(store.stringForKey("HostName"), QStringLiteral("imap.example.org"));
    store.removeObjectForKey("HostName");
    QCOMPARE(store.stringForKey("HostName"), QStringLiteral("imap.gmail.com"));
    // Defaults are never written to disk.
    SettingsStore fresh(mk::paths::settingsFile());
    QVERIFY(!fresh.objectForKey("HostName").isValid());
}

void SettingsStoreTest::damagedFileIsKeptAndStoreStartsEmpty_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addRow("garbage") << QByteArray("\x00\x01not a plist at all", 19);
    QTest::addRow("array root") << QByteArray(
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>");
    QTest::addRow("empty file") << QByteArray();
}

void SettingsStoreTest::damagedFileIsKeptAndStoreStartsEmpty() {
    QFETCH(QByteArray, content);
    mk::test::TempHome home;
    const QString path = mk::paths::settingsFile();
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();

    SettingsStore store(path);
    QVERIFY(!store.objectForKey("AlreadyRun").isValid());
    store.setBool("AlreadyRun", true);

    const QStringList aside = QDir(QFileInfo(path).absolutePath()).entryList({"Morrowkeep.plist.damaged-*"});
    QCOMPARE(aside.size(), 1);
    QFile kept(QFileInfo(path).absolutePath() + "/" + aside.first());
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), content);
    QCOMPARE(SettingsStore(path).boolForKey("AlreadyRun"), true);
}

void SettingsStoreTest::unwritableFolderKeepsValuesInMemory() {
    if (geteuid() == 0) QSKIP("root writes through folder permissions");
    mk::test::TempHome home;
    const QString dir = QFileInfo(mk::paths::settingsFile()).absolutePath();
    QVERIFY(QDir().mkpath(dir));
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner);
    SettingsStore store(mk::paths::settingsFile());
    store.setInteger("BackUpStatus", 1);
    QCOMPARE(store.integerForKey("BackUpStatus"), 1);
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(store.synchronize());
    QCOMPARE(SettingsStore(mk::paths::settingsFile()).integerForKey("BackUpStatus"), 1);
}

QTEST_GUILESS_MAIN(SettingsStoreTest)
#include "tst_settings_store.moc"
