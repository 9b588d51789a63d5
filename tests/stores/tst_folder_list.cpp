/*
 * Checks how the folders a server lists become stored entries of title, Parent and path, and how
 * these are read back: as full paths, as title walks of two or three levels, and as the working
 * list of a view. Input goes through split() into storeFetchedFolders(), and describe() turns the
 * stored result into short strings to compare. Other tests cover lists without paths, an account
 * that already has a list, damaged files and folders marked gone. Each test creates its TempHome
 * before it touches a file, so that it starts with nothing stored.
 */
#include <QDir>
#include <QFile>
#include <QTest>

#include "core/EventBus.h"
#include "core/FolderList.h"
#include "core/Names.h"
#include "core/PlistFile.h"
#include "tests/fixtures/TempHome.h"

using namespace mk;
using folder_list::Depth;

namespace {

// Stands in for mail::ImapFolder: a decoded `path`, and whether it can be selected.
struct ServerFolder {
    QString path;
    // The default lets split() write ServerFolder{path} for the usual case and name the flag only
    // for "!" paths.
    bool selectable = true;
};

// Gmail's namespace: empty prefix, "/" delimiter (what componentsFromPath does
// for it once the names are decoded).
QStringList gmailComponents(const QString& path) {
    // "[Gmail]/Sent Mail" gives two parts. "/Work" gives an empty part and "Work", and the empty
    // one is dropped, so it ends up with the same components as "Work". Only a leading empty part
    // is removed.
    QStringList parts = path.split(QLatin1Char('/'));
    if (!parts.isEmpty() && parts.first().isEmpty()) parts.removeFirst();
    return parts;
}

// A path written "!path" is listed as one that cannot be selected (\Noselect).
QList<folder_list::ServerFolder> split(const QStringList& paths) {
    // This is the local struct, while the function returns folder_list::ServerFolder.
    // serverFoldersOf() makes one from the other and uses gmailComponents() to cut each path into
    // its levels.
    QList<ServerFolder> folders;
    for (const QString& path : paths)
        folders << (path.startsWith('!') ? ServerFolder{path.mid(1), false} : ServerFolder{path});
    return folder_list::serverFoldersOf(folders, &gmailComponents);
}

// "title|Parent|path" per entry, so the tables read like the stored list.
QStringList describe(const QVariant& list) {
    // A level that only groups others has a "path" that is present but empty, as in "[Gmail]||".
    // An entry with no such key reads "(none)", and any key count other than three is added at the
    // end, so an INBOX entry without a path would read "INBOX||(none)|2 keys".
    QStringList out;
    for (const QVariant& entry : list.toList()) {
        const QVariantMap map = entry.toMap();
        // Exactly "title", "Parent" and "path": anything else shows up in the comparison.
        out << map.value("title").toString() + "|" + map.value("Parent").toString() + "|" +
                   map.value("path", "(none)").toString() +
                   (map.size() == 3 ? QString() : QStringLiteral("|%1 keys").arg(map.size()));
    }
    return out;
}

// Puts the bytes in place without going through the store, which is how the tests get older and
// damaged files. The QFile closes on return, so the content is on disk before the store reads it.
// A failed QVERIFY leaves only this helper, not the test.
void writeFile(const QByteArray& content) {
    QVERIFY(QDir().mkpath(settingsDirectory()));
    QFile file(folder_list::filePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A file that can't be read comes back as an empty map, just like one with no accounts.
QVariantMap storedMap() {
    const plist::ReadResult read = plist::read(folder_list::filePath());
    return read.value.toMap();
}

// Used to show that a call left the file alone, by comparing the bytes before and after. A file
// that can't be opened gives empty bytes.
QByteArray fileBytes() {
    QFile file(folder_list::filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The rows of damagedFileIsLeftUntouched_data() spell this address out in their XML. Change both
// together, or those rows would test an account that isn't in the file.
const QString kAccount = QStringLiteral("jane.doe@gmail.com");

}  // namespace

class FolderListTest : public QObject {
    Q_OBJECT
  private slots:
    // Runs before every test function and data row, so the count of reload events in a row starts
    // from a bus that was just reset.
    void init() { EventBus::defaultCenter().reset(); }

    void storedTreeAndPaths_data();
    void storedTreeAndPaths();
    void olderListWithoutPaths();
    void storedListWinsOnRecheck();
    void loadingKeepsWorkingListWhenNothingIsStored();
    void damagedFileIsLeftUntouched_data();
    void damagedFileIsLeftUntouched();
    void oneListReplacedAndGoneFoldersLeftOut();
};

// Each row gives one server listing and the four results expected from it. "allPaths" leaves out
// entries with an empty path. The two walks name only the deepest folder they reach in each
// branch, so a folder with sub-folders doesn't appear in them by itself, even when it holds
// messages.
void FolderListTest::storedTreeAndPaths_data() {
    QTest::addColumn<QStringList>("serverFolders");  // "!path": cannot be selected
    QTest::addColumn<bool>("otherAccountFirst");
    QTest::addColumn<QStringList>("entries");       // "title|Parent|path"
    QTest::addColumn<QStringList>("allPaths");      // what the backup takes
    QTest::addColumn<QStringList>("backupPaths");   // the title walk, three levels
    QTest::addColumn<QStringList>("restorePaths");  // the title walk, two levels

    QTest::addRow("INBOX and [Gmail]/Sent Mail")
        << QStringList{"INBOX", "[Gmail]/Sent Mail"} << false
        << QStringList{"INBOX||INBOX", "[Gmail]||", "Sent Mail|[Gmail]|[Gmail]/Sent Mail"}
        << QStringList{"INBOX", "[Gmail]/Sent Mail"} << QStringList{"INBOX", "[Gmail]/Sent Mail"}
        << QStringList{"INBOX", "[Gmail]/Sent Mail"};

    // Each "Sent Mail" stays under its own parent.
    QTest::addRow("Work/Sent Mail after [Gmail]/Sent Mail")
        << QStringList{"INBOX", "[Gmail]/All Mail", "[Gmail]/Sent Mail", "Work/Sent Mail"} << false
        << QStringList{"INBOX||INBOX",
                       "[Gmail]||",
                       "All Mail|[Gmail]|[Gmail]/All Mail",
                       "Sent Mail|[Gmail]|[Gmail]/Sent Mail",
                       "Work||",
                       "Sent Mail|Work|Work/Sent Mail"}
        << QStringList{"INBOX", "[Gmail]/All Mail", "[Gmail]/Sent Mail", "Work/Sent Mail"}
        << QStringList{"INBOX", "[Gmail]/All Mail", "[Gmail]/Sent Mail", "Work/Sent Mail"}
        << QStringList{"INBOX", "[Gmail]/All Mail", "[Gmail]/Sent Mail", "Work/Sent Mail"};

    // Two folders with the same title directly under different top-level parents: here the Parent
    // name is enough to keep them apart, so the walks and the stored paths agree.
    QTest::addRow("A/X and B/X") << QStringList{"A/X", "B/X"} << false
                                 << QStringList{"A||", "X|A|A/X", "B||", "X|B|B/X"}
                                 << QStringList{"A/X", "B/X"} << QStringList{"A/X", "B/X"}
                                 << QStringList{"A/X", "B/X"};

    // Same names one level deeper: the title walk cannot tell the two
    // "Archive" apart, the stored paths can.
    QTest::addRow("Work/Archive/2020 and Personal/Archive/2020")
        << QStringList{"Work",     "Work/Archive",     "Work/Archive/2020",
                       "Personal", "Personal/Archive", "Personal/Archive/2020"}
        << false << QStringList{"Work||Work",
                                "Archive|Work|Work/Archive",
                                "2020|Archive|Work/Archive/2020",
                                "Personal||Personal",
                                "Archive|Personal|Personal/Archive",
                                "2020|Archive|Personal/Archive/2020"}
        << QStringList{"Work",     "Work/Archive",     "Work/Archive/2020",
                       "Personal", "Personal/Archive", "Personal/Archive/2020"}
        << QStringList{"Work/Archive/2020", "Work/Archive/2020", "Personal/Archive/2020",
                       "Personal/Archive/2020"}
        << QStringList{"Work/Archive", "Personal/Archive"};

    // Only the deepest folder is listed by the server, so "Work" and "Projects" are stored with an
    // empty path and the backup takes one folder. The two-level walk stops at "Work/Projects",
    // which the server never listed.
    QTest::addRow("Work/Projects/2016: three levels for backup, two for restore")
        << QStringList{"Work/Projects/2016"} << false
        << QStringList{"Work||", "Projects|Work|", "2016|Projects|Work/Projects/2016"}
        << QStringList{"Work/Projects/2016"} << QStringList{"Work/Projects/2016"}
        << QStringList{"Work/Projects"};

    // Seven folders, one four levels deep; the labels with sub-labels hold
    // messages of their own and are backed up too.
    QTest::addRow("seven folders, depth 4")
        << QStringList{"INBOX",
                       "Work",
                       "Work/Clients",
                       "Work/Clients/Acme",
                       "Work/Clients/Acme/2016",
                       "Personal",
                       "[Gmail]/Sent Mail"}
        << false
        << QStringList{"INBOX||INBOX",
                       "Work||Work",
                       "Clients|Work|Work/Clients",
                       "Acme|Clients|Work/Clients/Acme",
                       "2016|Acme|Work/Clients/Acme/2016",
                       "Personal||Personal",
                       "[Gmail]||",
                       "Sent Mail|[Gmail]|[Gmail]/Sent Mail"}
        << QStringList{"INBOX",
                       "Work",
                       "Work/Clients",
                       "Work/Clients/Acme",
                       "Work/Clients/Acme/2016",
                       "Personal",
                       "[Gmail]/Sent Mail"}
        << QStringList{"INBOX", "Work/Clients/Acme", "Personal", "[Gmail]/Sent Mail"}
        << QStringList{"INBOX", "Work/Clients", "Personal", "[Gmail]/Sent Mail"};

    // Listed after its sub-folder, twice, with a leading delimiter, with "..":
    // every path as listed, once.
    QTest::addRow("paths kept as listed")
        << QStringList{"Work/Archive", "Work", "INBOX", "Work", "/Work", "a..b"} << false
        << QStringList{"Work||Work", "Archive|Work|Work/Archive", "INBOX||INBOX", "Work||/Work", "a..b||a..b"}
        << QStringList{"Work", "Work/Archive", "INBOX", "/Work", "a..b"}
        << QStringList{"Work/Archive", "INBOX", "Work/Archive", "a..b"}
        << QStringList{"Work/Archive", "INBOX", "Work/Archive", "a..b"};

    // "[Gmail]" and an empty parent hold no messages: levels of the tree only.
    QTest::addRow("folders that cannot be selected")
        << QStringList{"![Gmail]", "[Gmail]/Sent Mail", "INBOX", "!Work", "Work/Archive"} << false
        << QStringList{"[Gmail]||", "Sent Mail|[Gmail]|[Gmail]/Sent Mail", "INBOX||INBOX", "Work||",
                       "Archive|Work|Work/Archive"}
        << QStringList{"[Gmail]/Sent Mail", "INBOX", "Work/Archive"}
        << QStringList{"[Gmail]/Sent Mail", "INBOX", "Work/Archive"}
        << QStringList{"[Gmail]/Sent Mail", "INBOX", "Work/Archive"};

    // "日本語" has no parent and no sub-folder, so its title and its path are the same text.
    QTest::addRow("non-ASCII names stored decoded")
        << QStringList{"Entwürfe/Größe", "日本語"} << false
        << QStringList{"Entwürfe||", "Größe|Entwürfe|Entwürfe/Größe", "日本語||日本語"}
        << QStringList{"Entwürfe/Größe", "日本語"} << QStringList{"Entwürfe/Größe", "日本語"}
        << QStringList{"Entwürfe/Größe", "日本語"};

    // Expects the same results as the first row: an account's list is found by its address,
    // wherever it stands in the map.
    QTest::addRow("another account precedes in the map")
        << QStringList{"INBOX", "[Gmail]/Sent Mail"} << true
        << QStringList{"INBOX||INBOX", "[Gmail]||", "Sent Mail|[Gmail]|[Gmail]/Sent Mail"}
        << QStringList{"INBOX", "[Gmail]/Sent Mail"} << QStringList{"INBOX", "[Gmail]/Sent Mail"}
        << QStringList{"INBOX", "[Gmail]/Sent Mail"};
}

void FolderListTest::storedTreeAndPaths() {
    QFETCH(QStringList, serverFolders);
    QFETCH(bool, otherAccountFirst);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, allPaths);
    QFETCH(QStringList, backupPaths);
    QFETCH(QStringList, restorePaths);
    test::TempHome home;
    QObject listener;
    int reloads = 0;
    // Observed before the first store so that each store is counted.
    EventBus::defaultCenter().observe(events::ReloadAfterDelete, &listener,
                                      [&](const QVariant&) { ++reloads; });

    FolderListState accountsPane;
    // "a..." sorts before the account under test, so its list comes first in the file.
    const QString other = QStringLiteral("aaron@gmail.com");
    // The extra list has three levels and an INBOX of its own, so entries read from the wrong
    // account would change the results below.
    if (otherAccountFirst)
        QVERIFY(folder_list::storeFetchedFolders(accountsPane, other,
                                                 split({"Other/Deep/Path", "INBOX", "Extra"})));
    QVERIFY(folder_list::storeFetchedFolders(accountsPane, kAccount, split(serverFolders)));
    // Every successful store sends one reload event, hence two when the other account was stored
    // first.
    QCOMPARE(reloads, otherAccountFirst ? 2 : 1);
    // A store leaves the pane's own lists empty, so the same pane can take the next account
    // without carrying entries over.
    QVERIFY(accountsPane.arrFolderDict.isEmpty());
    QVERIFY(accountsPane.folderDict.isEmpty());

    const QVariantMap map = storedMap();
    QCOMPARE(map.keys(), otherAccountFirst ? QStringList({other, kAccount}) : QStringList{kAccount});
    QCOMPARE(describe(map.value(kAccount)), entries);
    // True only for a row with a name outside ASCII. The check below looks for "Größe", so another
    // such row would need that name too.
    if (!serverFolders.filter(QRegularExpression("[^\\x{0}-\\x{7f}]")).isEmpty()) {
        // Decoded text in the file, no modified UTF-7.
        QVERIFY(fileBytes().contains(QStringLiteral("Größe").toUtf8()));
        QVERIFY(!fileBytes().contains("&AP"));
    }

    QCOMPARE(folder_list::getAllFolderPaths(kAccount), allPaths);
    // The walks join titles through their Parent names, so equal titles blur. In "paths kept as
    // listed", "Work" and "/Work" are both top-level entries titled "Work", and each of them
    // yields "Work/Archive". getAllFolderPaths() reads the stored paths and isn't affected.
    QCOMPARE(folder_list::getFolderArray(kAccount, Depth::BackupThreeLevels), backupPaths);
    QCOMPARE(folder_list::getFolderArray(kAccount, Depth::RestoreTwoLevels), restorePaths);

    FolderListState utilityView;
    // One call fills three things: folderDict with the whole map of all accounts, arrFolderDict
    // with this account's entries, and arrMainFolder with the titles at the top level.
    folder_list::getFolderList(utilityView, kAccount);
    QCOMPARE(utilityView.folderDict, map);
    QStringList titles, topTitles;
    for (const QString& entry : entries) {
        const QStringList parts = entry.split('|');
        titles << parts.at(0);
        // The expected titles come from the row itself: "A||" has no parent and counts as a title
        // and a top title, "X|A|A/X" as a title only. Repeated titles are kept, in stored order.
        if (parts.at(1).isEmpty()) topTitles << parts.at(0);
    }
    QCOMPARE(folder_list::getAllTitle(utilityView.arrFolderDict), titles);
    QCOMPARE(utilityView.arrMainFolder, topTitles);
}

// A list stored before entries had "path": the paths come from the
// title/Parent chain, at any depth; the title walks read it as before.
void FolderListTest::olderListWithoutPaths() {
    test::TempHome home;
    QStringList entries;
    // Seven entries with title and Parent only, four levels deep at "Q1". The parent is named by
    // its title, so the chain can be followed only while the titles differ.
    for (const auto& [title, parent] : QList<QPair<QString, QString>>{{"INBOX", ""},
                                                                      {"[Gmail]", ""},
                                                                      {"Sent Mail", "[Gmail]"},
                                                                      {"Work", ""},
                                                                      {"Projects", "Work"},
                                                                      {"2016", "Projects"},
                                                                      {"Q1", "2016"}})
        entries << QStringLiteral(
                       "<dict><key>title</key><string>%1</string>"
                       "<key>Parent</key><string>%2</string></dict>")
                       .arg(title, parent);
    // Built by hand because storeFetchedFolders() would add a "path" to each entry.
    writeFile("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>" +
              kAccount.toUtf8() + "</key><array>" + entries.join("").toUtf8() + "</array></dict></plist>");
    const QByteArray before = fileBytes();

    // Following Parent from "Q1" gives 2016, Projects and Work, hence "Work/Projects/2016/Q1".
    // "[Gmail]" is listed here, unlike in the rows above, because an entry without the key can't
    // say that it is only a level of the tree.
    QCOMPARE(folder_list::getAllFolderPaths(kAccount),
             (QStringList{"INBOX", "[Gmail]", "[Gmail]/Sent Mail", "Work", "Work/Projects",
                          "Work/Projects/2016", "Work/Projects/2016/Q1"}));
    // The walk ends at the third level, so "Q1" is missing and its parent stands in for the
    // branch.
    QCOMPARE(folder_list::getFolderArray(kAccount, Depth::BackupThreeLevels),
             (QStringList{"INBOX", "[Gmail]/Sent Mail", "Work/Projects/2016"}));
    QCOMPARE(folder_list::getFolderArray(kAccount, Depth::RestoreTwoLevels),
             (QStringList{"INBOX", "[Gmail]/Sent Mail", "Work/Projects"}));
    QCOMPARE(fileBytes(), before);  // reading converts nothing
}

// A second store for a known account reports success but keeps the first list. To get a new list
// in, the old one has to be removed or replaced.
void FolderListTest::storedListWinsOnRecheck() {
    test::TempHome home;
    FolderListState pane;
    QVERIFY(folder_list::storeFetchedFolders(pane, kAccount, split({"INBOX", "[Gmail]/Sent Mail"})));
    // Taken after the first store, so that the comparison below also catches a rewrite that
    // changes the bytes but not the entries.
    const QByteArray before = fileBytes();

    // The server now has more folders; the account keeps the list it was added with.
    QVERIFY(folder_list::storeFetchedFolders(pane, kAccount,
                                             split({"INBOX", "[Gmail]/Sent Mail", "New/Folder"})));
    QCOMPARE(describe(storedMap().value(kAccount)),
             (QStringList{"INBOX||INBOX", "[Gmail]||", "Sent Mail|[Gmail]|[Gmail]/Sent Mail"}));
    QCOMPARE(fileBytes(), before);

    // Removing one account's list keeps the others.
    QVERIFY(folder_list::storeFetchedFolders(pane, "other@gmail.com", split({"INBOX"})));
    QVERIFY(folder_list::removeFolderList(kAccount));
    QCOMPARE(storedMap().keys(), QStringList{"other@gmail.com"});
    // An account whose list was removed reads as one without folders.
    QVERIFY(folder_list::getFolderArray(kAccount, Depth::BackupThreeLevels).isEmpty());
}

void FolderListTest::loadingKeepsWorkingListWhenNothingIsStored() {
    test::TempHome home;
    // Built in memory only, nothing is stored: "Kept" at the top level and "Child" below it.
    const QList<FolderEntry> working = folder_list::buildFolderEntries(split({"Kept", "Kept/Child"}));

    // No Settings directory, no file: nothing read, nothing created.
    FolderListState state;
    state.arrFolderDict = working;
    folder_list::getFolderList(state, kAccount);
    QCOMPARE(state.arrFolderDict, working);
    // The top-level titles are worked out again from the list that was kept, so they are filled
    // even though nothing was read. "Child" has a parent and is left out.
    QCOMPARE(state.arrMainFolder, QStringList{"Kept"});
    QVERIFY(folder_list::getFolderArray(kAccount, Depth::BackupThreeLevels).isEmpty());
    // Reading must not create the file.
    QVERIFY(!QFile::exists(folder_list::filePath()));

    // A file without this account: the working list stays too.
    QVERIFY(folder_list::storeFetchedFolders(state, "other@gmail.com", split({"INBOX"})));
    // The store above emptied the pane's working list, so it is put back before the next load.
    state.arrFolderDict = working;
    folder_list::getFolderList(state, kAccount);
    QCOMPARE(state.arrFolderDict, working);
    // The map is still taken from the file although this account isn't in it. Only the working
    // list is left as it was.
    QCOMPARE(state.folderDict.keys(), QStringList{"other@gmail.com"});

    // The utility view, while filling its own list, reads the map but keeps its list.
    FolderListState utility;
    // With this flag set, even an account that has a stored list doesn't replace the working list.
    utility.isForWriting = true;
    utility.arrFolderDict = working;
    folder_list::getFolderList(utility, "other@gmail.com");
    QCOMPARE(utility.arrFolderDict, working);
    utility.isForWriting = false;
    folder_list::getFolderList(utility, "other@gmail.com");
    // The same call with the flag cleared now loads the stored list: "Kept" and "Child" are gone
    // and "INBOX" is in their place.
    QCOMPARE(folder_list::getAllTitle(utility.arrFolderDict), QStringList{"INBOX"});
}

// The middle three rows are readable property lists with the wrong type at one level each: the
// root, an account's list, an entry. The first and the last can't be parsed at all.
void FolderListTest::damagedFileIsLeftUntouched_data() {
    QTest::addColumn<QByteArray>("content");
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    // Nine bytes, given explicitly because the first is zero and would end a plain C string.
    QTest::addRow("not a property list") << QByteArray("\x00\x01garbage", 9);
    QTest::addRow("array root")
        << head + "<array><dict><key>title</key><string>INBOX</string></dict></array></plist>";
    QTest::addRow("list is not an array")
        << head + "<dict><key>jane.doe@gmail.com</key><string>INBOX</string></dict></plist>";
    QTest::addRow("entries are not dictionaries")
        << head + "<dict><key>jane.doe@gmail.com</key><array><string>INBOX</string></array></dict></plist>";
    // Cut off inside an entry: the part before the cut must not be taken for a shorter list.
    QTest::addRow("truncated") << head + "<dict><key>jane.doe@gmail.com</key><array><dict><key>title";
}

void FolderListTest::damagedFileIsLeftUntouched() {
    QFETCH(QByteArray, content);
    test::TempHome home;
    writeFile(content);

    FolderListState pane;
    QVERIFY(!folder_list::storeFetchedFolders(pane, kAccount, split({"INBOX"})));
    // The map passed in is well formed, so the refusal comes from what is already on disk. All
    // four ways of writing check that first, since going ahead would replace content that might
    // still be recovered.
    QVERIFY(!folder_list::writeFolderToPlist(FolderMap{{kAccount, QVariantList{}}}));
    QVERIFY(!folder_list::removeFolderList(kAccount));
    QVERIFY(!folder_list::replaceFolderList(kAccount, {}));
    // No value means the file couldn't be used, which callers can tell from a map without
    // accounts.
    QVERIFY(!folder_list::readFolderMap().has_value());
    QVERIFY(folder_list::getFolderArray(kAccount, Depth::BackupThreeLevels).isEmpty());
    QVERIFY(folder_list::getAllFolderPaths(kAccount).isEmpty());
    folder_list::getFolderList(pane, kAccount);
    QVERIFY(pane.folderDict.isEmpty());
    QVERIFY(pane.arrFolderDict.isEmpty());
    // Compared last, after every reading and writing call has had its chance to change the file.
    QCOMPARE(fileBytes(), content);
}

// A backup writes back one account's list; a folder it marked gone is no
// longer among the account's folders, the other accounts' lists stay.
void FolderListTest::oneListReplacedAndGoneFoldersLeftOut() {
    test::TempHome home;
    FolderListState pane;
    QVERIFY(folder_list::storeFetchedFolders(pane, "other@gmail.com", split({"INBOX", "Old"})));
    QVERIFY(folder_list::storeFetchedFolders(pane, kAccount, split({"INBOX", "Old"})));
    // value() throws if the map can't be read, which ends the test here rather than comparing
    // empty maps.
    const FolderMap before = folder_list::readFolderMap().value();
    QList<FolderEntry> list;
    for (const QVariant& e : before.value(kAccount).toList()) list << e.toMap();
    // Index 1 is "Old": neither folder has a parent, so the entries are INBOX and Old, in the
    // order listed.
    list[1].insert(folder_list::kGone, true);
    QVERIFY(folder_list::replaceFolderList(kAccount, list));

    const FolderMap after = folder_list::readFolderMap().value();
    QCOMPARE(after.value("other@gmail.com"), before.value("other@gmail.com"));
    // The marked entry stays in the file with its title. It is getAllFolderPaths() that leaves it
    // out.
    QCOMPARE(after.value(kAccount).toList().at(1).toMap().value("title"), QVariant("Old"));
    QCOMPARE(folder_list::getAllFolderPaths(kAccount), QStringList{"INBOX"});
    // The other account has a folder of the same name without the mark, and still lists it: the
    // mark counts for one account's entry only.
    QCOMPARE(folder_list::getAllFolderPaths("other@gmail.com"), (QStringList{"INBOX", "Old"}));
}

// Makes a main() with a QCoreApplication and no GUI, so the tests run without a display.
QTEST_GUILESS_MAIN(FolderListTest)
#include "tst_folder_list.moc"
