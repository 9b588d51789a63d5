/*
 * Exercises the settings store against real plist files, each test in a temporary home of its own.
 * A test usually changes a setting through one store and then opens a second store on the same
 * path, so that the answer comes from the file and not from memory. The static assertions check at
 * compile time that a key is accepted only by the accessors of its own kind. The remaining tests
 * put prepared bytes in place before a store is opened, or make writing fail, and then check what
 * is read, what is kept on disk and which changes are signalled.
 */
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
namespace keys = mk::keys;

// A key is a typed constant: a text, or a key of another kind, does not compile.
template <typename Key>
concept ReadsAsBool = requires(const SettingsStore& store, Key key) {
    // This call is never run; the concept only asks whether it would compile. A key of the wrong
    // kind thus makes the concept false, which the assertions below can test, where a plain call
    // would stop the build.
    store.boolForKey(key);
};
static_assert(ReadsAsBool<decltype(keys::AlreadyRun)>);
static_assert(!ReadsAsBool<const char*>);
static_assert(!ReadsAsBool<QString>);
static_assert(!ReadsAsBool<decltype(keys::NotificationEnabled)>);  // an integer setting
template <typename Key, typename Value>
concept StoresAsText = requires(SettingsStore& store, Key key, Value value) {
    store.setString(key, value);
};
static_assert(StoresAsText<decltype(keys::HostName), QString>);
static_assert(!StoresAsText<const char*, QString>);
// A date key refuses text even though the value passed is a proper QString: it is the key's kind
// that decides.
static_assert(!StoresAsText<decltype(keys::ScheduleStartDate), QString>);

namespace {

// The settings file with these bytes, as another program or a damaged disk left it.
bool writeSettingsFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    // The order matters: the folder must exist before the file can be opened in it. Empty content
    // works as well, since 0 bytes written equals a size of 0, and leaves an empty file rather
    // than none. The file is closed on return, so a store opened next sees all the bytes.
    return QDir().mkpath(QFileInfo(path).absolutePath()) && f.open(QIODevice::WriteOnly) &&
           f.write(content) == content.size();
}

}  // namespace

class SettingsStoreTest : public QObject {
    Q_OBJECT
  private slots:
    void typedValuesSurviveANewStore();
    void absentKeysReadTheTableValueAndWriteNothing();
    void storedValueOverridesTheTableValueUntilRemoved();
    void keysOfOtherVersionsAreKept();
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
    // Given in UTC, so the comparison after reading back does not depend on the time zone of the
    // machine.
    const QDateTime when(QDate(2016, 12, 14), QTime(9, 5, 30), Qt::UTC);
    const QVariantMap restore{{"Emailid", "a@example.org"}, {"FilePath", "/backups"}};
    {
        SettingsStore store(mk::paths::settingsFile());
        store.setBool(keys::Interrupted, true);
        // This is 2^53 + 1, the first whole number a double cannot hold. Had the value passed
        // through a double on its way to the file or back, it would return as 9007199254740992.
        store.setInteger(keys::RestoringMessageCount, Q_INT64_C(9007199254740993));
        store.setDouble(keys::ScheduleTime, 37800.5);
        // The letters outside ASCII show that the text keeps its encoding through the file.
        store.setString(keys::LastBackUpTime, QStringLiteral("Last backup:Dec 14 9.5 ünï"));
        store.setDate(keys::ScheduleStartDate, when);
        store.setDictionary(keys::InterruptedRestore, restore);
    }
    // The first store is gone by now, so every value below has to come from the file.
    SettingsStore again(mk::paths::settingsFile());
    QCOMPARE(again.boolForKey(keys::Interrupted), true);
    QCOMPARE(again.integerForKey(keys::RestoringMessageCount), Q_INT64_C(9007199254740993));
    QCOMPARE(again.doubleForKey(keys::ScheduleTime), 37800.5);
    QCOMPARE(again.stringForKey(keys::LastBackUpTime), QStringLiteral("Last backup:Dec 14 9.5 ünï"));
    QCOMPARE(again.dateForKey(keys::ScheduleStartDate), when);
    QCOMPARE(again.dictionaryForKey(keys::InterruptedRestore), restore);
}

void SettingsStoreTest::absentKeysReadTheTableValueAndWriteNothing() {
    mk::test::TempHome home;
    SettingsStore store(mk::paths::settingsFile());
    // Notifications stay off until the first-run notice or the user turns them on.
    QCOMPARE(store.integerForKey(keys::NotificationEnabled), 0);
    QCOMPARE(store.integerForKey(keys::FullListingDays), 7);
    QCOMPARE(store.stringForKey(keys::HostName), QStringLiteral("imap.gmail.com"));
    // Nothing in the table: the neutral value of the type, and value() says there is none.
    QVERIFY(store.stringForKey(keys::LastBackUpTime).isNull());
    QVERIFY(!store.dateForKey(keys::ScheduleStartDate).isValid());
    QVERIFY(store.dictionaryForKey(keys::InterruptedRestore).isEmpty());
    // value() falls back on the table, so it is invalid only where the table has nothing either,
    // as for this key.
    QVERIFY(!store.value(keys::ScheduleTime).isValid());
    // objectForKey() sees stored values alone: HostName is absent here although stringForKey()
    // above answers with the table's text. Use it to tell a stored value from a default.
    QVERIFY(!store.objectForKey(keys::HostName).isValid());
    // Comes last, after all the reads, to show that none of them created the file.
    QVERIFY(!QFile::exists(mk::paths::settingsFile()));
}

void SettingsStoreTest::storedValueOverridesTheTableValueUntilRemoved() {
    mk::test::TempHome home;
    SettingsStore store(mk::paths::settingsFile());
    store.setString(keys::HostName, "imap.example.org");
    // The second store is opened while the first still lives and synchronize() has not been
    // called, so setString itself must have saved the value.
    QCOMPARE(SettingsStore(mk::paths::settingsFile()).stringForKey(keys::HostName),
             QStringLiteral("imap.example.org"));
    store.removeObjectForKey(keys::HostName);
    QCOMPARE(store.stringForKey(keys::HostName), QStringLiteral("imap.gmail.com"));
    // The table's value is never written to the file.
    QVERIFY(!SettingsStore(mk::paths::settingsFile()).objectForKey(keys::HostName).isValid());
}

// A key the table does not know (an earlier or later version wrote it) is
// neither read nor lost: every write keeps it as it was.
void SettingsStoreTest::keysOfOtherVersionsAreKept() {
    mk::test::TempHome home;
    const QString path = mk::paths::settingsFile();
    const QVariantMap other{{"hostInfoDictionary", QVariantMap{{"hostname", "imap.gmail.com"}}},
                            {"SomeLaterSetting", qint64(3)}};
    // The folder is made by hand because no store has run yet in this fresh home.
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QVERIFY(mk::plist::writeAtomically(path, other, nullptr));
    SettingsStore(path).setBool(keys::AlreadyRun, true);
    QVariantMap expected = other;
    expected.insert("AlreadyRun", true);
    // Compares the whole map, so a lost key, a changed nested value or an unexpected extra key
    // each fail the test.
    QCOMPARE(mk::plist::read(path).value.toMap(), expected);
}

void SettingsStoreTest::damagedFileIsKeptAndStoreStartsEmpty_data() {
    QTest::addColumn<QByteArray>("content");
    // The length is passed explicitly because the first byte is zero, where a C string would end.
    QTest::addRow("garbage") << QByteArray("\x00\x01not a plist at all", 19);
    QTest::addRow("array root") << QByteArray(
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>");
    // An empty file counts as damaged, unlike a missing one, which is simply a first start.
    QTest::addRow("empty file") << QByteArray();
    // Read whole, such files would exhaust the stack or the memory of every start.
    using mk::test::PlistRoot;
    QTest::addRow("200,000 nested arrays") << mk::test::nestedXmlPlist(200000, PlistRoot::Settings);
    QTest::addRow("200,000 nested arrays, binary")
        << mk::test::nestedBinaryPlist(200000, PlistRoot::Settings);
    // Pairs with the 60 levels that saneNestingAndSizeAreRead expects to be read: the nesting
    // limit has to lie between the two. In the same way 20 MB is refused here and 1 MB is read
    // there.
    QTest::addRow("65 nested arrays") << mk::test::nestedXmlPlist(65, PlistRoot::Settings);
    QTest::addRow("20 MB") << mk::test::oversizedPlist(20 * 1024 * 1024, PlistRoot::Settings);
}

void SettingsStoreTest::damagedFileIsKeptAndStoreStartsEmpty() {
    QFETCH(QByteArray, content);
    mk::test::TempHome home;
    const QString path = mk::paths::settingsFile();
    QVERIFY(writeSettingsFile(path, content));

    SettingsStore store(path);
    // Checked before anything is set, so the store must already have come up empty from its
    // constructor.
    QVERIFY(!store.objectForKey(keys::AlreadyRun).isValid());
    store.setBool(keys::AlreadyRun, true);

    // The copy set aside keeps the file's name and gains a suffix that varies, hence the pattern.
    // Exactly one match means that the write just made did not set aside a second file.
    const QStringList aside = QDir(QFileInfo(path).absolutePath()).entryList({"Morrowkeep.plist.damaged-*"});
    QCOMPARE(aside.size(), 1);
    QFile kept(QFileInfo(path).absolutePath() + "/" + aside.first());
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // Byte for byte the same, so whatever can still be rescued from the damaged file is there for
    // the user.
    QCOMPARE(kept.readAll(), content);
    // What the user is told: where the file went, and that the defaults are in use.
    QVERIFY2(store.damagedNotice().contains("It was kept as " + kept.fileName() +
                                            ", and Morrowkeep uses its "
                                            "default settings"),
             qPrintable(store.damagedNotice()));
    QCOMPARE(SettingsStore(path).boolForKey(keys::AlreadyRun), true);
    // The notice belongs to the store that found the damage. A later one reads the new, sound file
    // and has nothing to report.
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

    // A deep or large file within the limits has to be read as it is; the check below makes sure
    // that it was not set aside either.
    QCOMPARE(SettingsStore(path).boolForKey(keys::AlreadyRun), true);
    QVERIFY(QDir(QFileInfo(path).absolutePath()).entryList({"Morrowkeep.plist.damaged-*"}).isEmpty());
}

// A write that fails (a full disk, say) loses nothing: the value stays in
// memory and the next synchronize saves it.
void SettingsStoreTest::unwritableFolderKeepsValuesInMemory() {
    mk::test::TempHome home;
    const QString path = mk::paths::settingsFile();
    // The folder and the store are ready before the limit is set, so the only thing left to fail
    // is the writing of the file.
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    SettingsStore store(path);
    // No file may grow beyond 0 bytes, whoever runs the test (root too).
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit none = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without special rights.
    none.rlim_cur = 0;
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write return an error that the store can handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &none), 0);
    store.setInteger(keys::BackUpStatus, 1);
    // The outcome is stored here and checked only after limit and signal handler are back: a
    // failing QVERIFY returns at once and would leave later tests unable to write.
    const bool synced = store.synchronize();
    // A missing file also has size 0, so this covers both no file at all and an empty one.
    const bool written = QFileInfo(path).size() > 0;
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY(!synced && !written);
    QCOMPARE(store.integerForKey(keys::BackUpStatus), 1);
    // The same store tries again without the value being set anew, so it must have remembered that
    // a save was still owed.
    QVERIFY(store.synchronize());
    QCOMPARE(SettingsStore(path).integerForKey(keys::BackUpStatus), 1);
}

// What a file holds, absent, damaged or of another kind than the key's, and
// what the key then reads as: a value that does not convert reads as if absent.
void SettingsStoreTest::storedValuesReadAsTheTableSays_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("stored");  // the plist value; empty: absent
    QTest::addColumn<QVariant>("expected");
    // The column holds text, so a typed key is turned into its name here and back into a
    // SettingName in the test.
    const auto name = [](mk::SettingName key) { return key.toString(); };
    QTest::addRow("integer as numeric text")
        << name(keys::BackUpStatus) << QByteArray("<string>1</string>") << QVariant(qint64(1));
    // "on" is no number, so the key reads as the table's 7, not as the 0 that a failed conversion
    // to an integer would give.
    QTest::addRow("integer as other text, the table's value")
        << name(keys::FullListingDays) << QByteArray("<string>on</string>") << QVariant(qint64(7));
    QTest::addRow("integer as a date, the table's value")
        << name(keys::NotificationEnabled) << QByteArray("<date>2016-12-14T09:00:00Z</date>")
        << QVariant(qint64(0));
    QTest::addRow("boolean as YES") << name(keys::AlreadyRun) << QByteArray("<string>YES</string>")
                                    << QVariant(true);
    // Any number but 0 should read as true; 2 shows that the test is not for equality with 1.
    QTest::addRow("boolean as integer")
        << name(keys::Interrupted) << QByteArray("<integer>2</integer>") << QVariant(true);
    QTest::addRow("boolean as a dictionary, the table's value")
        << name(keys::ScheduleOn) << QByteArray("<dict/>") << QVariant(false);
    QTest::addRow("double as integer")
        << name(keys::ScheduleTime) << QByteArray("<integer>3600</integer>") << QVariant(3600.0);
    // ScheduleTime has no value in the table, so text that does not convert leaves nothing to fall
    // back on and the result is an invalid QVariant.
    QTest::addRow("double as other text, nothing")
        << name(keys::ScheduleTime) << QByteArray("<string>noon</string>") << QVariant();
    QTest::addRow("text as integer") << name(keys::LastBackUpTime) << QByteArray("<integer>5</integer>")
                                     << QVariant(QStringLiteral("5"));
    QTest::addRow("text as dictionary, the table's value")
        << name(keys::HostName) << QByteArray("<dict/>") << QVariant(QStringLiteral("imap.gmail.com"));
    QTest::addRow("dictionary as text, nothing")
        << name(keys::RunningRestore) << QByteArray("<string>x</string>") << QVariant();
    // The text looks like a date, but only a real plist date is accepted for a date key.
    QTest::addRow("date as text, nothing")
        << name(keys::ScheduleStartDate) << QByteArray("<string>2016-12-14</string>") << QVariant();
}

void SettingsStoreTest::storedValuesReadAsTheTableSays() {
    QFETCH(QString, key);
    QFETCH(QByteArray, stored);
    QFETCH(QVariant, expected);
    mk::test::TempHome home;
    const QString path = mk::paths::settingsFile();
    QVERIFY(writeSettingsFile(path, "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>" +
                                        key.toUtf8() + "</key>" + stored + "</dict></plist>"));
    const SettingsStore store(path);
    // Kept in a named variable so that the pointer given to SettingName stays valid for as long as
    // the setting is used; the buffer of a temporary would be gone after that statement.
    const QByteArray latin = key.toLatin1();
    const mk::SettingName setting{latin.constData()};
    const QVariant value = store.value(setting);
    // The type is compared first because QVariant may call values of different numeric types
    // equal: an integer 1 could pass for true. For the rows that expect nothing, both types are
    // the invalid one.
    QCOMPARE(value.typeId(), expected.typeId());
    QCOMPARE(value, expected);
    QVERIFY(store.objectForKey(setting).isValid());  // read as the default, but kept as it was
}

void SettingsStoreTest::writesAreKeptInTheTableKindAndSignalled() {
    mk::test::TempHome home;
    SettingsStore store(mk::paths::settingsFile());
    // Records each emission with its arguments; the counts below show which calls were taken as
    // changes.
    QSignalSpy changed(&store, &SettingsStore::changed);

    // Passes a boolean on purpose to a setting that the table keeps as an integer, so true has to
    // be stored as 1.
    store.setObject(keys::NotificationEnabled, true);
    QCOMPARE(changed.size(), 1);
    // takeFirst also removes the record, so the next count starts again from zero.
    QCOMPARE(changed.takeFirst().at(0).value<mk::SettingName>(), keys::NotificationEnabled);
    // Kept as the table's integer, in memory and in the file.
    QCOMPARE(store.objectForKey(keys::NotificationEnabled).typeId(), QMetaType::LongLong);
    QCOMPARE(SettingsStore(mk::paths::settingsFile()).integerForKey(keys::NotificationEnabled), 1);

    // The same value: no change, and no write over what another process saved meanwhile.
    QFile file(mk::paths::settingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Plays another process that saves 0 while this store still holds 1 in memory.
    const QByteArray saved = file.readAll().replace("<integer>1</integer>", "<integer>0</integer>");
    file.close();
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(saved);
    file.close();
    store.setInteger(keys::NotificationEnabled, 1);
    QCOMPARE(changed.size(), 0);
    // Still the other process's 0: had the store written its unchanged 1, the file would now say
    // 1.
    QCOMPARE(SettingsStore(mk::paths::settingsFile()).integerForKey(keys::NotificationEnabled), 0);
    store.setObjectDeferred(keys::LastBackUpTime, QStringLiteral("Backup successful"));
    store.removeObjectForKey(keys::NotificationEnabled);
    store.removeObjectForKey(keys::AlreadyRun);  // was not stored: no change
    // Three calls but two signals, in the order of the calls: the deferred set and the removal of
    // a stored key count as changes, the removal of an absent key does not.
    QCOMPARE(changed.size(), 2);
    QCOMPARE(changed.at(0).at(0).value<mk::SettingName>(), keys::LastBackUpTime);
    QCOMPARE(changed.at(1).at(0).value<mk::SettingName>(), keys::NotificationEnabled);
}

// Runs with a QCoreApplication, so no display is needed. The moc file is included after it because
// the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(SettingsStoreTest)
#include "tst_settings_store.moc"
