#include <sys/resource.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <csignal>

#include "core/Names.h"
#include "core/PlistFile.h"
#include "core/SettingsStore.h"
#include "platform/Paths.h"
#include "tests/fixtures/HostilePlists.h"
#include "tests/fixtures/TempHome.h"

using mk::SettingsStore;

namespace {

// The settings file with these bytes, as another program or a damaged disk left it.
bool writeSettingsFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && f.open(QIODevice::WriteOnly) &&
           f.write(content) == content.size();
}

}  // namespace

class SettingsStoreTest : public QObject {
    Q_OBJECT
  private slots:
    void typedValuesSurviveANewStore();
    void absentKeysReadNeutral();
    void registeredDefaultIsOverriddenThenRestoredByRemove();
    void damagedFileIsKeptAndStoreStartsEmpty_data();
    void damagedFileIsKeptAndStoreStartsEmpty();
    void saneNestingAndSizeAreRead_data();
    void saneNestingAndSizeAreRead();
    void unwritableFolderKeepsValuesInMemory();
    void storedValuesReadAsTheTableSays_data();
    void storedValuesReadAsTheTableSays();
    void writesAreKeptInTheTableKindAndSignalled();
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
    // Read whole, such files would exhaust the stack or the memory of every start.
    using mk::test::PlistRoot;
    QTest::addRow("200,000 nested arrays") << mk::test::nestedXmlPlist(200000, PlistRoot::Settings);
    QTest::addRow("200,000 nested arrays, binary")
        << mk::test::nestedBinaryPlist(200000, PlistRoot::Settings);
    QTest::addRow("65 nested arrays") << mk::test::nestedXmlPlist(65, PlistRoot::Settings);
    QTest::addRow("20 MB") << mk::test::oversizedPlist(20 * 1024 * 1024, PlistRoot::Settings);
}

void SettingsStoreTest::damagedFileIsKeptAndStoreStartsEmpty() {
    QFETCH(QByteArray, content);
    mk::test::TempHome home;
    const QString path = mk::paths::settingsFile();
    QVERIFY(writeSettingsFile(path, content));

    SettingsStore store(path);
    QVERIFY(!store.objectForKey("AlreadyRun").isValid());
    store.setBool("AlreadyRun", true);

    const QStringList aside = QDir(QFileInfo(path).absolutePath()).entryList({"Morrowkeep.plist.damaged-*"});
    QCOMPARE(aside.size(), 1);
    QFile kept(QFileInfo(path).absolutePath() + "/" + aside.first());
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), content);
    // What the user is told: where the file went, and that the defaults are in use.
    QVERIFY2(store.damagedNotice().contains("It was kept as " + kept.fileName() +
                                            ", and Morrowkeep uses its "
                                            "default settings"),
             qPrintable(store.damagedNotice()));
    QCOMPARE(SettingsStore(path).boolForKey("AlreadyRun"), true);
    QVERIFY(SettingsStore(path).damagedNotice().isEmpty());
}

void SettingsStoreTest::saneNestingAndSizeAreRead_data() {
    using mk::test::PlistRoot;
    QTest::addColumn<QByteArray>("content");
    QTest::addRow("60 nested arrays") << mk::test::nestedXmlPlist(60, PlistRoot::Settings);
    QTest::addRow("60 nested arrays, binary") << mk::test::nestedBinaryPlist(60, PlistRoot::Settings);
    QTest::addRow("1 MB") << mk::test::oversizedPlist(1024 * 1024, PlistRoot::Settings);
}

void SettingsStoreTest::saneNestingAndSizeAreRead() {
    QFETCH(QByteArray, content);
    mk::test::TempHome home;
    const QString path = mk::paths::settingsFile();
    QVERIFY(writeSettingsFile(path, content));

    QCOMPARE(SettingsStore(path).boolForKey("AlreadyRun"), true);
    QVERIFY(QDir(QFileInfo(path).absolutePath()).entryList({"Morrowkeep.plist.damaged-*"}).isEmpty());
}

// A write that fails (a full disk, say) loses nothing: the value stays in
// memory and the next synchronize saves it.
void SettingsStoreTest::unwritableFolderKeepsValuesInMemory() {
    mk::test::TempHome home;
    const QString path = mk::paths::settingsFile();
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    SettingsStore store(path);
    // No file may grow beyond 0 bytes, whoever runs the test (root too).
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit none = saved;
    none.rlim_cur = 0;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &none), 0);
    store.setInteger("BackUpStatus", 1);
    const bool synced = store.synchronize();
    const bool written = QFileInfo(path).size() > 0;
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY(!synced && !written);
    QCOMPARE(store.integerForKey("BackUpStatus"), 1);
    QVERIFY(store.synchronize());
    QCOMPARE(SettingsStore(path).integerForKey("BackUpStatus"), 1);
}

// What a file holds, absent or of another kind than the table gives the key,
// and what the key then reads as.
void SettingsStoreTest::storedValuesReadAsTheTableSays_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("stored");  // the plist value; empty: absent
    QTest::addColumn<QVariant>("expected");
    QTest::addRow("absent, table value 0")
        << mk::keys::RestoringMessageCount << QByteArray() << QVariant(qint64(0));
    QTest::addRow("absent, table value host")
        << mk::keys::HostName << QByteArray() << QVariant(QStringLiteral("imap.gmail.com"));
    QTest::addRow("absent, nothing in the table") << mk::keys::ScheduleType << QByteArray() << QVariant();
    QTest::addRow("absent text") << mk::keys::LastBackUpTime << QByteArray() << QVariant();
    QTest::addRow("integer as numeric text")
        << mk::keys::BackUpStatus << QByteArray("<string>1</string>") << QVariant(qint64(1));
    QTest::addRow("integer as other text")
        << mk::keys::NotificationEnabled << QByteArray("<string>on</string>") << QVariant(qint64(0));
    QTest::addRow("boolean as YES") << mk::keys::AlreadyRun << QByteArray("<string>YES</string>")
                                    << QVariant(true);
    QTest::addRow("boolean as integer")
        << mk::keys::Interrupted << QByteArray("<integer>2</integer>") << QVariant(true);
    QTest::addRow("double as integer")
        << mk::keys::ScheduleTime << QByteArray("<integer>3600</integer>") << QVariant(3600.0);
    QTest::addRow("text as integer") << mk::keys::LastBackUpTime << QByteArray("<integer>5</integer>")
                                     << QVariant(QStringLiteral("5"));
    QTest::addRow("text as dictionary")
        << mk::keys::HostName << QByteArray("<dict/>") << QVariant(QStringLiteral("imap.gmail.com"));
    QTest::addRow("dictionary as text")
        << mk::keys::hostInfoDictionary << QByteArray("<string>x</string>") << QVariant();
    QTest::addRow("date as text") << mk::keys::ScheduleStartDate << QByteArray("<string>2016-12-14</string>")
                                  << QVariant();
}

void SettingsStoreTest::storedValuesReadAsTheTableSays() {
    QFETCH(QString, key);
    QFETCH(QByteArray, stored);
    QFETCH(QVariant, expected);
    mk::test::TempHome home;
    const QString path = mk::paths::settingsFile();
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" +
               (stored.isEmpty() ? QByteArray() : "<key>" + key.toUtf8() + "</key>" + stored) +
               "</dict></plist>");
    file.close();

    const SettingsStore store(path);
    const QVariant value = store.value(key);
    QCOMPARE(value.typeId(), expected.typeId());
    QCOMPARE(value, expected);
    // The typed reads agree with it.
    switch (mk::settingDefinition(key)->kind) {
        case mk::SettingKind::Bool:
            QCOMPARE(store.boolForKey(key), expected.toBool());
            break;
        case mk::SettingKind::Integer:
            QCOMPARE(store.integerForKey(key), expected.toLongLong());
            break;
        case mk::SettingKind::Double:
            QCOMPARE(store.doubleForKey(key), expected.toDouble());
            break;
        case mk::SettingKind::Text:
            QCOMPARE(store.stringForKey(key), expected.toString());
            break;
        case mk::SettingKind::Date:
            QCOMPARE(store.dateForKey(key), expected.toDateTime());
            break;
        case mk::SettingKind::Dictionary:
            QCOMPARE(store.dictionaryForKey(key), expected.toMap());
            break;
    }
}

void SettingsStoreTest::writesAreKeptInTheTableKindAndSignalled() {
    mk::test::TempHome home;
    SettingsStore store(mk::paths::settingsFile());
    QSignalSpy changed(&store, &SettingsStore::changed);

    store.setBool(mk::keys::NotificationEnabled, true);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.takeFirst().at(0).toString(), mk::keys::NotificationEnabled);
    // Kept as the table's integer, in memory and in the file.
    QCOMPARE(store.objectForKey(mk::keys::NotificationEnabled).typeId(), QMetaType::LongLong);
    QCOMPARE(SettingsStore(mk::paths::settingsFile()).integerForKey(mk::keys::NotificationEnabled), 1);

    // The same value: no change, and no write over what another process saved meanwhile.
    QFile file(mk::paths::settingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll().replace("<integer>1</integer>", "<integer>0</integer>");
    file.close();
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(saved);
    file.close();
    store.setInteger(mk::keys::NotificationEnabled, 1);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(SettingsStore(mk::paths::settingsFile()).integerForKey(mk::keys::NotificationEnabled), 0);
    store.setObjectDeferred(mk::keys::LastBackUpTime, QStringLiteral("Backup successful"));
    store.removeObjectForKey(mk::keys::NotificationEnabled);
    store.removeObjectForKey(mk::keys::AlreadyRun);  // was not stored: no change
    QCOMPARE(changed.size(), 2);
    QCOMPARE(changed.at(0).at(0).toString(), mk::keys::LastBackUpTime);
    QCOMPARE(changed.at(1).at(0).toString(), mk::keys::NotificationEnabled);
}

QTEST_GUILESS_MAIN(SettingsStoreTest)
#include "tst_settings_store.moc"
