// Runs under tests/fixtures/with-keyring.sh: a private, unlocked GNOME Keyring.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include "core/AccountList.h"
#include "core/EventBus.h"
#include "core/FolderList.h"
#include "core/Names.h"
#include "core/PlistFile.h"
#include "platform/CredentialStore.h"
#include "tests/fixtures/TempHome.h"
#include "tests/stores/StderrCapture.h"

using namespace mk;

namespace {

// Fills three fields and leaves the rest of the record at its defaults. Tests that don't care
// about passwords pass {} and so get an empty one.
AccountRecord account(const QString& address, bool status, const QString& password) {
    AccountRecord record;
    record.emailid = address;
    record.status = status;
    record.password = password;
    return record;
}

// Gives empty bytes when the file can't be opened, so a "does not contain" check on the result
// would also pass for a missing file. Callers pair it with a check that reads the records back.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed QVERIFY in a helper returns from the helper only: the failure is recorded, but the
// calling test runs on. The parent directory is made first because a fresh TempHome has no
// settings directory yet.
void writeFile(const QString& path, const QByteArray& bytes) {
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Reads the property list directly rather than through getAccountArray(), so the keys appear just
// as stored, with no password merged in from the keyring.
QVariantList storedRecords() { return plist::read(account_list::filePath()).value.toList(); }

QStringList addresses(const QList<AccountRecord>& list) {
    QStringList out;
    for (const AccountRecord& record : list) out << record.emailid;
    return out;
}

// Returns no value both when the keyring has no item and when the lookup failed. The warning is
// what tells the two apart in the test output.
std::optional<QString> keyringPassword(const QString& address) {
    const CredentialStore::Lookup lookup = CredentialStore::password(address);
    if (!lookup.status) qWarning("%s", qPrintable(lookup.status.error));
    return lookup.password;
}

// secret-tool reads the keyring through its own client: proof of what others see.
QByteArray secretTool(const QStringList& args) {
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);  // it prints attributes on stderr
    tool.start(QStringLiteral("secret-tool"), args);
    // Waits for 30 seconds at most, and the result isn't checked: if the tool is missing or hangs,
    // the output is empty or cut short and the caller's comparisons fail.
    tool.waitForFinished();
    return tool.readAllStandardOutput();
}

}  // namespace

// The test functions store passwords under addresses of their own (list.one, legacy.a, del.b and
// so on), so a keyring item left behind by one doesn't disturb the checks of another. Keep that up
// when adding a test.
class AccountListTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    // Qt Test calls this before every test function and every data row, so each starts from a bus
    // that was just reset.
    void init() { EventBus::defaultCenter().reset(); }

    void firstStartCreatesOnlyTheDirectory();
    void keyringRoundTrip();
    void listRoundTripKeepsPasswordsOutOfTheFile();
    void legacyPasswordsMoveIntoTheKeyring();
    void deleteRemovesOnlyThatAccount_data();
    void deleteRemovesOnlyThatAccount();
    void damagedFileIsLeftUntouched_data();
    void damagedFileIsLeftUntouched();
    void utilityLoaderRemembersLastList();
};

// A failure here makes Qt Test skip all the test functions, so a run outside the wrapper script
// ends with one clear message instead of a string of keyring errors.
void AccountListTest::initTestCase() {
    const CredentialStore::Status status = CredentialStore::availability();
    QVERIFY2(status.ok, qPrintable(status.error + " (run under tests/fixtures/with-keyring.sh)"));
}

void AccountListTest::firstStartCreatesOnlyTheDirectory() {
    test::TempHome home;
    // Shows that the directory found further down was made by the first read and not by TempHome.
    QVERIFY(!QFileInfo::exists(settingsDirectory()));
    QVERIFY(account_list::getAccountArray().isEmpty());
    QVERIFY(QFileInfo(settingsDirectory()).isDir());
    QVERIFY(!QFileInfo::exists(account_list::filePath()));
    AccountAddressCache utility;
    QVERIFY(account_list::getAccountArray(utility).isEmpty());
    QVERIFY(!QFileInfo::exists(account_list::filePath()));
}

void AccountListTest::keyringRoundTrip() {
    const QString address = QStringLiteral("round.trip@gmail.com");
    // An unknown address is a successful lookup without a password. This is checked on the status
    // itself, since keyringPassword() would hide the difference.
    QVERIFY(CredentialStore::password(address).status.ok);
    QVERIFY(!keyringPassword(address).has_value());

    QVERIFY(CredentialStore::setPassword(address, QStringLiteral("first pä55wörd")).ok);
    QVERIFY(CredentialStore::setPassword(address, QStringLiteral("second pä55wörd")).ok);
    QCOMPARE(keyringPassword(address), QStringLiteral("second pä55wörd"));

    // One item, under our schema, labelled for people browsing their keyring.
    const QByteArray found = secretTool({"search", "--all", "xdg:schema", "org.morrowkeep.Account"});
    // Counts every item under the schema, not just this address. It therefore shows that the
    // second setPassword() replaced the first item, but it also needs this test to run before
    // those that leave passwords behind. Qt Test runs the slots in the order they are declared.
    QCOMPARE(found.count("label = "), 1);
    QVERIFY(found.contains("label = Morrowkeep: round.trip@gmail.com\n"));
    QVERIFY(found.contains("attribute.address = round.trip@gmail.com\n"));

    QVERIFY(CredentialStore::removePassword(address).ok);
    QVERIFY(!keyringPassword(address).has_value());
    QVERIFY(CredentialStore::removePassword(address).ok);  // nothing left to remove
}

void AccountListTest::listRoundTripKeepsPasswordsOutOfTheFile() {
    test::TempHome home;
    // Must exist before the calls whose log lines matter. text() ends the capture, so it is called
    // once, after the last of them.
    test::StderrCapture log;
    // Addresses differing only in case are two accounts.
    const QList<AccountRecord> list{account("List.One@gmail.com", true, "pw-list-one"),
                                    account("list.one@gmail.com", false, "pw-list-two")};
    const AccountWriteResult written = account_list::writeArrayToPlist(list);
    QVERIFY(written.written);
    // "written" speaks for the file and "credentialError" for the keyring. The file can be written
    // while storing a password fails, so both are checked.
    QVERIFY(written.credentialError.isEmpty());

    const QByteArray bytes = fileBytes(account_list::filePath());
    QVERIFY(!bytes.contains("Password"));
    // "pw-list" begins both test passwords, so one search covers the two accounts.
    QVERIFY(!bytes.contains("pw-list"));
    QCOMPARE(storedRecords(),
             (QVariantList{QVariantMap{{"Emailid", "List.One@gmail.com"}, {"Status", true}},
                           QVariantMap{{"Emailid", "list.one@gmail.com"}, {"Status", false}}}));
    QString error;
    QCOMPARE(account_list::getAccountArray(&error), list);
    QVERIFY(error.isEmpty());
    QVERIFY(!log.text().contains("pw-list"));
}

void AccountListTest::legacyPasswordsMoveIntoTheKeyring() {
    test::TempHome home;
    test::StderrCapture log;
    // The keyring already knows b's password: it wins over the older file's.
    QVERIFY(CredentialStore::setPassword("legacy.b@gmail.com", "pw-keyring-b").ok);
    // Written as raw XML because writeArrayToPlist() would take the passwords out. The three
    // records are one to migrate, one without an address, and one whose password differs from the
    // keyring's.
    writeFile(
        account_list::filePath(),
        plist::toXml(QVariantList{
            QVariantMap{{"Emailid", "legacy.a@gmail.com"}, {"Status", true}, {"Password", "pw-legacy-a"}},
            QVariantMap{{"Status", true}, {"Password", "pw-orphan"}},
            QVariantMap{{"Emailid", "legacy.b@gmail.com"}, {"Status", false}, {"Password", "pw-legacy-b"}}}));

    QString error;
    const QList<AccountRecord> list = account_list::getAccountArray(&error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(addresses(list),
             (QStringList{"legacy.a@gmail.com", "legacy.b@gmail.com"}));  // no "Emailid": skipped
    QCOMPARE(list.at(0).password, QStringLiteral("pw-legacy-a"));
    QCOMPARE(list.at(0).status, true);
    QCOMPARE(list.at(1).password, QStringLiteral("pw-keyring-b"));
    // Reading alone has already copied the password into the keyring. The file keeps its copy
    // until the next write.
    QCOMPARE(keyringPassword("legacy.a@gmail.com"), QStringLiteral("pw-legacy-a"));
    QVERIFY(fileBytes(account_list::filePath()).contains("Password"));  // nothing written by reading

    QVERIFY(account_list::writeArrayToPlist(list).written);
    const QByteArray bytes = fileBytes(account_list::filePath());
    QVERIFY(!bytes.contains("Password"));
    // Covers "pw-orphan" as well: the record without an address never got into the list, so
    // writing the list back drops it together with its password.
    QVERIFY(!bytes.contains("pw-"));
    QCOMPARE(keyringPassword("legacy.a@gmail.com"), QStringLiteral("pw-legacy-a"));
    QCOMPARE(keyringPassword("legacy.b@gmail.com"), QStringLiteral("pw-keyring-b"));
    QCOMPARE(account_list::getAccountArray().at(0).password, QStringLiteral("pw-legacy-a"));

    const QByteArray logged = log.text();
    QVERIFY(logged.contains("has no \"Emailid\""));
    QVERIFY(!logged.contains("pw-"));
}

void AccountListTest::deleteRemovesOnlyThatAccount_data() {
    QTest::addColumn<QStringList>("accounts");
    QTest::addColumn<int>("row");
    // Row 1 of three removes del.b, so a neighbour on either side has to survive.
    QTest::addRow("middle of three") << QStringList{"del.a@gmail.com", "del.b@gmail.com", "del.c@gmail.com"}
                                     << 1;
    QTest::addRow("the only account") << QStringList{"del.only@gmail.com"} << 0;
}

void AccountListTest::deleteRemovesOnlyThatAccount() {
    QFETCH(QStringList, accounts);
    QFETCH(int, row);
    test::TempHome home;
    QList<AccountRecord> list;
    FolderListState pane;
    for (const QString& address : accounts) {
        list << account(address, true, "pw-" + address);
        // The second folder carries the account's own address, so a list stored under the wrong
        // account would show up in the comparison below.
        QVERIFY(folder_list::storeFetchedFolders(
            pane, address, {{"INBOX", {"INBOX"}}, {"[Gmail]/" + address, {"[Gmail]", address}}}));
    }
    QVERIFY(account_list::writeArrayToPlist(list).written);

    QObject listener;
    int reloads = 0;
    // Registered only after the folder lists are stored, because storeFetchedFolders() sends this
    // event too and would add to the count.
    EventBus::defaultCenter().observe(events::ReloadAfterDelete, &listener,
                                      [&](const QVariant&) { ++reloads; });
    QString error;
    QVERIFY(account_list::deleteAccount(list, row, &error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(reloads, 1);

    QStringList kept = accounts;
    // takeAt() removes and returns in one step: for row 1, "removed" is del.b and "kept" is del.a
    // and del.c.
    const QString removed = kept.takeAt(row);
    QCOMPARE(addresses(list), kept);
    const plist::ReadResult file = plist::read(account_list::filePath());
    // A missing file would also load as no accounts, so the type is checked to show that the file
    // still holds an array.
    QCOMPARE(file.value.typeId(), QMetaType::QVariantList);  // an empty array when none is left
    QCOMPARE(addresses(account_list::getAccountArray()), kept);

    const std::optional<FolderMap> folders = folder_list::readFolderMap();
    QVERIFY(folders.has_value());
    QCOMPARE(folders->keys(), kept);
    for (const QString& address : kept) {
        QCOMPARE(folder_list::getFolderArray(address, folder_list::Depth::BackupThreeLevels),
                 (QStringList{"INBOX", "[Gmail]/" + address}));
        QCOMPARE(keyringPassword(address), "pw-" + address);
    }
    QVERIFY(!keyringPassword(removed).has_value());
}

void AccountListTest::damagedFileIsLeftUntouched_data() {
    QTest::addColumn<QByteArray>("content");
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    // The length is given because the text starts with a zero byte, where a plain C string would
    // end: 2 bytes and the 7 of "garbage".
    QTest::addRow("not a property list") << QByteArray("\x00\x01garbage", 9);
    QTest::addRow("dictionary root")
        << head + "<dict><key>Emailid</key><string>kept@gmail.com</string></dict></plist>";
    QTest::addRow("records are not dictionaries")
        << head + "<array><string>kept@gmail.com</string></array></plist>";
}

void AccountListTest::damagedFileIsLeftUntouched() {
    QFETCH(QByteArray, content);
    test::TempHome home;
    writeFile(account_list::filePath(), content);

    QVERIFY(account_list::getAccountArray().isEmpty());
    QList<AccountRecord> list{account("damaged.new@gmail.com", true, "pw-damaged")};
    QVERIFY(!account_list::writeArrayToPlist(list).written);
    QVERIFY(!account_list::deleteAccount(list, 0));
    // With an unreadable file the utility loader falls back on the list it was given, while the
    // plain loader above returns nothing.
    AccountAddressCache utility{{account("remembered@gmail.com", true, {})}};
    QCOMPARE(account_list::getAccountArray(utility), QStringList{"remembered@gmail.com"});
    QCOMPARE(fileBytes(account_list::filePath()), content);
    // The refused write didn't reach the keyring either, so no password is left there for an
    // account that was never saved.
    QVERIFY(!keyringPassword("damaged.new@gmail.com").has_value());
}

void AccountListTest::utilityLoaderRemembersLastList() {
    test::TempHome home;
    QVERIFY(account_list::writeArrayToPlist(
                {account("u.one@gmail.com", true, {}), account("u.two@gmail.com", false, {})})
                .written);
    AccountAddressCache utility;
    const QStringList both{"u.one@gmail.com", "u.two@gmail.com"};
    QCOMPARE(account_list::getAccountArray(utility), both);
    QVERIFY(utility.accountArray.at(0).password.isEmpty());  // addresses only: the keyring is not asked

    QVERIFY(QFile::remove(account_list::filePath()));
    // With the file gone, the addresses come from the cache filled by the first load. The plain
    // loader has no such memory and returns an empty list.
    QCOMPARE(account_list::getAccountArray(utility), both);
    QVERIFY(account_list::getAccountArray().isEmpty());
}

QTEST_GUILESS_MAIN(AccountListTest)
#include "tst_account_list.moc"
