// A stored folder list held against the server's folders: what a backup
// copies, what it reports gone or new, and the list it writes back.
#include <QTest>

#include "engine/FolderReconcile.h"

using namespace mk;

namespace {

// A stored entry; `path` null: the original shape, without the key.
QVariant entry(const QString& title, const QString& parent, const QString& path, bool gone = false) {
    // Three shapes come from here: a path for a folder, an empty path for a level that holds no
    // mail, and no path key for the original shape.
    QVariantMap e{{"title", title}, {"Parent", parent}};
    // isNull, not isEmpty: "" is a value to keep, as in entry("[Gmail]", "", ""), and only a null
    // string leaves the key out.
    if (!path.isNull()) e.insert("path", path);
    if (gone) e.insert("gone", true);
    return e;
}
QVariant old(const QString& title, const QString& parent = QString()) {
    return entry(title, parent, QString());
}

// "!" before a path: listed, but not selectable (\Noselect).
QList<folder_list::ServerFolder> serverOf(const QStringList& listed) {
    QList<folder_list::ServerFolder> out;
    // Each path is a copy, because the mark has to be cut off before it is split: "![Gmail]" gives
    // the path "[Gmail]", one level, not selectable.
    for (QString path : listed) {
        const bool selectable = !path.startsWith('!');
        if (!selectable) path.remove(0, 1);
        out.append({path, path.split('/'), selectable});
    }
    return out;
}

// Turns a test column's variants into the engine's entries, in the same order, so that results can
// be compared with the stored list by position.
QList<FolderEntry> entriesOf(const QVariantList& list) {
    QList<FolderEntry> out;
    for (const QVariant& e : list) out << e.toMap();
    return out;
}

}  // namespace

// Each row is reconciled twice: once against the expected columns, then with its own result as the
// stored list, which must settle at once.
class FolderReconcileTest : public QObject {
    Q_OBJECT
  private slots:
    void reconcile_data();
    void reconcile();
    void anUnchangedListIsTheSame();
};

void FolderReconcileTest::reconcile_data() {
    QTest::addColumn<QVariantList>("stored");
    QTest::addColumn<QStringList>("server");
    QTest::addColumn<QStringList>("toCopy");
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QStringList>("gone");
    QTest::addColumn<QStringList>("returned");
    QTest::addColumn<QStringList>("keptFolders");  // not gone, in the list written back
    QTest::addColumn<int>("entries");              // of the list written back

    // Three entries but two folders: "[Gmail]" has an empty path and is there only as the parent
    // of All Mail.
    const QVariantList gmail{entry("INBOX", "", "INBOX"), entry("[Gmail]", "", ""),
                             entry("All Mail", "[Gmail]", "[Gmail]/All Mail")};
    QTest::addRow("unchanged") << gmail << QStringList{"INBOX", "![Gmail]", "[Gmail]/All Mail"}
                               << QStringList{"INBOX", "[Gmail]/All Mail"} << QStringList() << QStringList()
                               << QStringList() << QStringList{"INBOX", "[Gmail]/All Mail"} << 3;
    // The server names Work/New first, yet stored folders are copied first and in stored order.
    // Two entries become four, since the level Work is added along with its folder.
    QTest::addRow("new folder, after the stored ones")
        << QVariantList{entry("INBOX", "", "INBOX"), entry("Old", "", "Old")}
        << QStringList{"Work/New", "!Work", "INBOX", "Old"} << QStringList{"INBOX", "Old", "Work/New"}
        << QStringList{"Work/New"} << QStringList() << QStringList()
        << QStringList{"INBOX", "Old", "Work/New"} << 4;
    // The stored "[Gmail]" level is used again as the parent, so three entries become four and not
    // five.
    QTest::addRow("new folder under a stored level")
        << gmail << QStringList{"INBOX", "![Gmail]", "[Gmail]/All Mail", "[Gmail]/Sent Mail"}
        << QStringList{"INBOX", "[Gmail]/All Mail", "[Gmail]/Sent Mail"} << QStringList{"[Gmail]/Sent Mail"}
        << QStringList() << QStringList() << QStringList{"INBOX", "[Gmail]/All Mail", "[Gmail]/Sent Mail"}
        << 4;
    // A folder that left the server keeps its entry, so the count stays 2 while the folders to
    // copy shrink to one.
    QTest::addRow("gone") << QVariantList{entry("INBOX", "", "INBOX"), entry("Old", "", "Old")}
                          << QStringList{"INBOX"} << QStringList{"INBOX"} << QStringList()
                          << QStringList{"Old"} << QStringList() << QStringList{"INBOX"} << 2;
    QTest::addRow("listed but not selectable is gone")
        << QVariantList{entry("INBOX", "", "INBOX"), entry("Box", "", "Box")} << QStringList{"INBOX", "!Box"}
        << QStringList{"INBOX"} << QStringList() << QStringList{"Box"} << QStringList()
        << QStringList{"INBOX"} << 2;
    // The entry already carries the gone mark, so the folder is not reported a second time, and it
    // still stays in the list.
    QTest::addRow("still gone: nothing new to say")
        << QVariantList{entry("INBOX", "", "INBOX"), entry("Old", "", "Old", true)} << QStringList{"INBOX"}
        << QStringList{"INBOX"} << QStringList() << QStringList() << QStringList() << QStringList{"INBOX"}
        << 2;
    QTest::addRow("gone and back") << QVariantList{entry("INBOX", "", "INBOX"), entry("Old", "", "Old", true)}
                                   << QStringList{"Old", "INBOX"} << QStringList{"INBOX", "Old"}
                                   << QStringList() << QStringList() << QStringList{"Old"}
                                   << QStringList{"INBOX", "Old"} << 2;
    // A rename is not recognised as such: Work/A stays as a gone entry and Work/B is added under
    // the stored level, 3 + 1 = 4 entries.
    QTest::addRow("renamed: one new, one gone")
        << QVariantList{entry("INBOX", "", "INBOX"), entry("Work", "", ""), entry("A", "Work", "Work/A")}
        << QStringList{"INBOX", "!Work", "Work/B"} << QStringList{"INBOX", "Work/B"} << QStringList{"Work/B"}
        << QStringList{"Work/A"} << QStringList() << QStringList{"INBOX", "Work/B"} << 4;
    // Work's own entry takes on the path, so the count stays 2. It is copied last in this run
    // because it counts as new, but stands first in the list because its entry does.
    QTest::addRow("a level that now holds mail becomes the folder")
        << QVariantList{entry("Work", "", ""), entry("A", "Work", "Work/A")} << QStringList{"Work", "Work/A"}
        << QStringList{"Work/A", "Work"} << QStringList{"Work"} << QStringList() << QStringList()
        << QStringList{"Work", "Work/A"} << 2;
    // Paths must be worked out from titles and parents here: "2016" under "Projects" under "Work"
    // gives Work/Projects/2016.
    const QVariantList original{
        old("INBOX"), old("[Gmail]"),          old("All Mail", "[Gmail]"), old("Sent Mail", "[Gmail]"),
        old("Work"),  old("Projects", "Work"), old("2016", "Projects"),    old("Old")};
    // Work and Projects are not listed by the server, but entries lie under them, so they are
    // levels and not gone folders. Old has nothing under it and is reported gone. All 8 entries
    // stay.
    QTest::addRow("original shape: levels are levels, listed or not")
        << original
        << QStringList{"INBOX", "![Gmail]", "[Gmail]/All Mail", "[Gmail]/Sent Mail", "Work/Projects/2016"}
        << QStringList{"INBOX", "[Gmail]/All Mail", "[Gmail]/Sent Mail", "Work/Projects/2016"}
        << QStringList() << QStringList{"Old"} << QStringList()
        << QStringList{"INBOX", "[Gmail]/All Mail", "[Gmail]/Sent Mail", "Work/Projects/2016"} << 8;
    // Work has a child and is also selectable, so it is copied as a folder. It is not reported as
    // added, because an entry without a path key can't say that it was a mere level.
    QTest::addRow("original shape: a level the server offers as a folder is one")
        << QVariantList{old("INBOX"), old("Work"), old("A", "Work")} << QStringList{"INBOX", "Work", "Work/A"}
        << QStringList{"INBOX", "Work", "Work/A"} << QStringList() << QStringList() << QStringList()
        << QStringList{"INBOX", "Work", "Work/A"} << 3;
}

void FolderReconcileTest::reconcile() {
    QFETCH(QVariantList, stored);
    QFETCH(QStringList, server);
    const FolderReconciliation r = folder_reconcile::reconcile(entriesOf(stored), serverOf(server));
    QTEST(r.toCopy, "toCopy");
    QTEST(r.added, "added");
    QTEST(r.gone, "gone");
    QTEST(r.returned, "returned");
    QTEST(folder_reconcile::folderPaths(r.list), "keptFolders");
    QTEST(int(r.list.size()), "entries");
    // Holds for the original shape too: whatever was read, the list written back has the path key
    // in each entry, empty for a level.
    for (const FolderEntry& e : r.list) {
        QVERIFY2(e.contains("path"), qPrintable(e.value("title").toString()));
        QVERIFY(e.contains("title"));
        QVERIFY(e.contains("Parent"));
    }
    // What was stored keeps its title and Parent.
    for (qsizetype i = 0; i < stored.size(); ++i) {
        // Comparing by index works because new entries are put after the stored ones, so stored
        // entry i is still entry i.
        QCOMPARE(r.list.at(i).value("title"), stored.at(i).toMap().value("title"));
        QCOMPARE(r.list.at(i).value("Parent"), stored.at(i).toMap().value("Parent"));
    }
    // Written back only when it says something new; read again, nothing more changes.
    QCOMPARE(r.changed, r.list != entriesOf(stored));
    // The first result goes in as the stored list against the same server. If it were not stable,
    // each backup would report and rewrite the list anew.
    const FolderReconciliation again = folder_reconcile::reconcile(r.list, serverOf(server));
    QVERIFY(!again.changed);
    // The order can differ from the first pass: "Work/A", "Work" there becomes "Work", "Work/A"
    // here, once Work is no longer new.
    QCOMPARE(again.toCopy, folder_reconcile::folderPaths(r.list));  // now all in stored order
    QVERIFY(again.gone.isEmpty() && again.added.isEmpty() && again.returned.isEmpty());
}

void FolderReconcileTest::anUnchangedListIsTheSame() {
    // Three paths are turned into entries by the engine itself, so this also checks that
    // entriesOfPaths builds the shape, levels included, that reconcile would write. Any difference
    // would show as a change.
    const QList<FolderEntry> stored =
        folder_reconcile::entriesOfPaths({"INBOX", "[Gmail]/All Mail", "Work/A"});
    const FolderReconciliation r = folder_reconcile::reconcile(
        stored, serverOf({"INBOX", "![Gmail]", "[Gmail]/All Mail", "!Work", "Work/A"}));
    QVERIFY(!r.changed);
    QCOMPARE(r.list, stored);
}

QTEST_GUILESS_MAIN(FolderReconcileTest)
#include "tst_folder_reconcile.moc"
