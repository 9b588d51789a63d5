// The Backup Folder pane offscreen against real folders, the real location
// list and settings file; the folder chooser and alerts answered by script.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "core/BackupLocations.h"
#include "core/EventBus.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "platform/Paths.h"
#include "platform/widgets/Desktop.h"
#include "preferences/FolderViewController.h"
#include "tests/fixtures/ScriptedPresenter.h"
#include "tests/fixtures/TempHome.h"

using namespace mk;
namespace bl = mk::backup_locations;

namespace {

// Collects the visible titles only, in pop-up order. Titles carry no path, so two folders with the
// same last part give equal entries, and a test that has to tell them apart also compares
// current() or the path label.
QStringList items(const FolderViewController& pane) {
    QStringList titles;
    for (int i = 0; i < pane.btnSelectionPopup()->count(); ++i)
        titles << pane.btnSelectionPopup()->itemText(i);
    return titles;
}

// Asks the shared settings store, not the pane, so a match shows that the choice got past the
// widgets. After restart() the same call answers from a store that has been reset.
QString current() { return SettingsStore::standard().stringForKey(mk::keys::BackUpFilePath); }

// The user picks item `index` in the pop-up.
void choose(FolderViewController& pane, int index) {
    // QComboBox emits activated() only when the user picks an item, so setCurrentIndex() alone
    // would not count as a choice and the signal is emitted by hand. The index is set first, so
    // that a slot reading currentIndex() sees the new item.
    pane.btnSelectionPopup()->setCurrentIndex(index);
    emit pane.btnSelectionPopup()->activated(index);
}

// What a new process would read.
void restart() {
    // Both objects are process-wide. Unless they were reset, what one test function left in them
    // would still be there for the next one.
    SettingsStore::resetStandard();
    EventBus::defaultCenter().reset();
}

}  // namespace

// QtTest calls init() and cleanup() around each test function and each data row. Each function
// also makes its own TempHome as its first local, so it is destroyed after the presenter and the
// panes that work inside it.
class FolderPaneTest : public QObject {
    Q_OBJECT
  private slots:
    void init() { restart(); }
    // Runs even when a test stops early at a failed check. That matters because the opener set in
    // the first test refers to a list on that test's stack.
    void cleanup() { setUrlOpener(nullptr); }
    void addTwoChooseOneAndRestart();
    void foldersWithTheSameNameAreTwo();
    void absentFolderIsKeptAndMarked();
    void folderChosenByARunShowsAtOnce();
    void failedSaveKeepsTheOldChoice_data();
    void failedSaveKeepsTheOldChoice();
    void onlyTabMovesFocus();
};

void FolderPaneTest::addTwoChooseOneAndRestart() {
    test::TempHome home;
    const QString a = home.path() + "/Mail A", b = home.path() + "/Mail B";
    QVERIFY(QDir().mkpath(a) && QDir().mkpath(b));
    // Declared outside the inner block because both panes get a raw pointer to it, so it has to
    // outlive each of them.
    test::ScriptedPresenter presenter;
    {
        // The first pane lives only to the end of this block. It is gone before restart(), so the
        // second pane can build its pop-up only from what was stored.
        FolderViewController pane(nullptr, &presenter);
        // With an empty location list the pop-up holds one placeholder item, which is not a
        // folder, so there is nothing to open yet.
        QCOMPARE(items(pane), QStringList{"Select..."});
        QVERIFY(!pane.btnOpenBackupFolder()->isEnabled());

        // The answers are used up in order, one per click on the button below: a, then b, then
        // std::nullopt for a chooser closed without a choice.
        presenter.folders << a << b << std::nullopt;
        pane.btnBackupFolder()->click();
        QCOMPARE(items(pane), QStringList{"Mail A"});
        QVERIFY(pane.btnOpenBackupFolder()->isEnabled());
        QCOMPARE(current(), a);
        pane.btnBackupFolder()->click();
        pane.btnBackupFolder()->click();  // cancelled: nothing changes
        QCOMPARE(items(pane), (QStringList{"Mail A", "Mail B"}));
        QCOMPARE(pane.btnSelectionPopup()->currentIndex(), 1);
        QCOMPARE(current(), b);
        // The bookmark is the path as file-system bytes, hence encodeName() rather than a plain
        // comparison of strings.
        QCOMPARE(pane.appBookmark(), QFile::encodeName(b));

        choose(pane, 0);
        QCOMPARE(current(), a);
        QCOMPARE(pane.lblFolderPath()->text(), a);
        // Collects the URLs instead of starting a file manager. Returning true reports success, so
        // no alert is expected below.
        QList<QUrl> opened;
        setUrlOpener([&opened](const QUrl& url) {
            opened << url;
            return true;
        });
        pane.btnOpenBackupFolder()->click();
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(a)});
        QVERIFY(presenter.shown.isEmpty());
    }
    restart();
    FolderViewController pane(nullptr, &presenter);
    QCOMPARE(items(pane), (QStringList{"Mail A", "Mail B"}));
    QCOMPARE(pane.btnSelectionPopup()->currentIndex(), 0);
    QCOMPARE(bl::getSavedBookmarkForSnapshot().size(), 2);

    // The same folder chosen again becomes current without a second entry.
    presenter.folders << b;
    // The three earlier answers are already spent, so this click gets the b queued just above.
    pane.btnBackupFolder()->click();
    QCOMPARE(items(pane), (QStringList{"Mail A", "Mail B"}));
    QCOMPARE(pane.btnSelectionPopup()->currentIndex(), 1);
    QCOMPARE(current(), b);
}

void FolderPaneTest::foldersWithTheSameNameAreTwo() {
    test::TempHome home;
    // The titles come from the last part of the path, so both of these become "Backup" although
    // the folders differ.
    const QString first = home.path() + "/disk1/Backup", second = home.path() + "/disk2/Backup";
    QVERIFY(QDir().mkpath(first) && QDir().mkpath(second));
    test::ScriptedPresenter presenter;
    {
        FolderViewController pane(nullptr, &presenter);
        presenter.folders << first << second;
        pane.btnBackupFolder()->click();
        pane.btnBackupFolder()->click();
        QCOMPARE(items(pane), (QStringList{"Backup", "Backup"}));
        QCOMPARE(current(), second);
        QCOMPARE(pane.lblFolderPath()->text(), second);
    }
    restart();
    FolderViewController pane(nullptr, &presenter);
    QCOMPARE(pane.btnSelectionPopup()->currentIndex(), 1);  // the second, by its whole path
    // The tooltip gives the user the whole path, which the equal titles cannot.
    QCOMPARE(pane.btnSelectionPopup()->itemData(1, Qt::ToolTipRole).toString(), second);
}

// A run that finds no current folder takes the newest one and stores it; an
// open pane shows that choice without being opened again.
void FolderPaneTest::folderChosenByARunShowsAtOnce() {
    test::TempHome home;
    const QString a = home.path() + "/Mail A", b = home.path() + "/Mail B";
    QVERIFY(QDir().mkpath(a) && QDir().mkpath(b));
    // Only the list is saved and BackUpFilePath is left unset, which is the state in which a run
    // has to choose for itself.
    QVERIFY(bl::saveBackupLocations({bl::makeBackupLocation(a), bl::makeBackupLocation(b)}));
    test::ScriptedPresenter presenter;
    FolderViewController pane(nullptr, &presenter);
    pane.show();
    // Nothing is stored as current, so the pop-up just rests on its first item. The run then takes
    // b, the last in the list, which is why the index has to move from 0 to 1.
    QCOMPARE(pane.btnSelectionPopup()->currentIndex(), 0);
    // No event loop runs between this call and the checks after it, so the pane has to be updated
    // before chooseForRun() returns.
    QCOMPARE(bl::chooseForRun().path, b);
    QCOMPARE(pane.btnSelectionPopup()->currentIndex(), 1);
    QCOMPARE(pane.lblFolderPath()->text(), b);
    QVERIFY(presenter.shown.isEmpty());
}

void FolderPaneTest::absentFolderIsKeptAndMarked() {
    test::TempHome home;
    // Both paths end in "Backup", so in the pop-up only the added "(unavailable)" tells them
    // apart.
    const QString disk = home.path() + "/media/usb/Backup", local = home.path() + "/Backup";
    QVERIFY(QDir().mkpath(disk) && QDir().mkpath(local));
    // The locations are made while both folders exist; the removal comes afterwards, as it would
    // with a disk that was present when it was added.
    QVERIFY(bl::saveBackupLocations({bl::makeBackupLocation(disk), bl::makeBackupLocation(local)}));
    SettingsStore::standard().setString(mk::keys::BackUpFilePath, disk);
    QVERIFY(QDir(home.path() + "/media/usb").removeRecursively());  // the disk is unplugged
    QFile list(bl::filePath());
    QVERIFY(list.open(QIODevice::ReadOnly));
    // The bytes are read before the pane is made. Comparing them later would reveal an entry that
    // was dropped, reordered or marked in the file.
    const QByteArray stored = list.readAll();
    list.close();

    test::ScriptedPresenter presenter;
    FolderViewController pane(nullptr, &presenter);
    pane.show();
    QCOMPARE(pane.window()->windowTitle(), QStringLiteral("Backup Folder"));
    QVERIFY(pane.lblAppInfo()->text().startsWith("Morrowkeep ver. "));
    QCOMPARE(items(pane), (QStringList{"Backup (unavailable)", "Backup"}));
    QCOMPARE(pane.btnSelectionPopup()->currentIndex(), 0);
    QVERIFY(pane.lblFolderPath()->text().contains("not available"));
    QVERIFY(list.open(QIODevice::ReadOnly));
    QCOMPARE(list.readAll(), stored);  // showing the pane rewrites nothing
    list.close();
    QCOMPARE(current(), disk);

    // Opening it says why nothing opens.
    setUrlOpener([](const QUrl&) { return true; });
    // The opener would report success, so the alert must come from the folder being absent. The
    // slot is called directly, so the result does not depend on the button being enabled.
    pane.openBackUpFolder();
    QCOMPARE(presenter.shown.size(), 1);
    QCOMPARE(presenter.shown[0].messageText, QStringLiteral("The backup folder could not be opened"));

    // Plugged in again; a refresh asked for by the backup run shows it.
    QVERIFY(QDir().mkpath(disk));
    // The post is handled before it returns, so the new titles can be compared at once. The stored
    // choice was never dropped, so the label shows the same path again.
    EventBus::defaultCenter().post("BookMarkSave");
    QCOMPARE(items(pane), (QStringList{"Backup", "Backup"}));
    QCOMPARE(pane.lblFolderPath()->text(), disk);
}

void FolderPaneTest::failedSaveKeepsTheOldChoice_data() {
    QTest::addColumn<QString>("blocked");  // a folder under the temporary home made a plain file
    QTest::addColumn<QString>("message");
    // The two rows break different steps. Here the list cannot be written, so the folder is not
    // added; in the next row the settings cannot be written, so the current folder cannot change.
    // Each has its own message.
    QTest::addRow("the folder list") << "data/Morrowkeep/BackupFolder"
                                     << "The backup folder could not be added";
    QTest::addRow("the settings") << "config/Morrowkeep"
                                  << "The backup folder could not be changed";
}

void FolderPaneTest::failedSaveKeepsTheOldChoice() {
    QFETCH(QString, blocked);
    QFETCH(QString, message);
    test::TempHome home;
    const QString a = home.path() + "/A", b = home.path() + "/B";
    QVERIFY(QDir().mkpath(a) && QDir().mkpath(b));
    test::ScriptedPresenter presenter;
    FolderViewController pane(nullptr, &presenter);
    // The first answer has to succeed: it gives the old choice that must survive, and the folder
    // renamed below must exist by then. The second answer meets the blocked path.
    presenter.folders << a << b;
    pane.btnBackupFolder()->click();
    QCOMPARE(current(), a);

    // Root ignores permissions, so a file where the folder should be is what makes writing fail.
    const QString folder = home.path() + "/" + blocked;
    // Renamed rather than deleted, so that its files can be put back unchanged for the last part
    // of the test.
    QVERIFY(QDir().rename(folder, folder + ".kept"));
    QFile block(folder);
    QVERIFY(block.open(QIODevice::WriteOnly));
    block.close();

    pane.btnBackupFolder()->click();
    QCOMPARE(presenter.shown.size(), 1);
    QCOMPARE(presenter.shown[0].messageText, message);
    QVERIFY2(presenter.shown[0].informativeText.contains("Backups still go to " + a),
             qPrintable(presenter.shown[0].informativeText));
    // Checked here against the running store and again after restart() against the stored files,
    // since a failed save could leave the two with different answers.
    QCOMPARE(current(), a);
    QCOMPARE(pane.btnSelectionPopup()->currentText(), QStringLiteral("A"));

    // The plain file has to go first, because rename() does not replace an existing target.
    QVERIFY(QFile::remove(folder));
    QVERIFY(QDir().rename(folder + ".kept", folder));
    restart();
    QCOMPARE(current(), a);
    FolderViewController after(nullptr, &presenter);
    QCOMPARE(after.btnSelectionPopup()->currentText(), QStringLiteral("A"));
}

void FolderPaneTest::onlyTabMovesFocus() {
    test::TempHome home;
    // Two real folders are needed: Down must have a second item to move to, and the open button
    // must be enabled to take part in the Tab order.
    QVERIFY(QDir().mkpath(home.path() + "/A") && QDir().mkpath(home.path() + "/B"));
    QVERIFY(bl::saveBackupLocations(
        {bl::makeBackupLocation(home.path() + "/A"), bl::makeBackupLocation(home.path() + "/B")}));
    test::ScriptedPresenter presenter;
    FolderViewController pane(nullptr, &presenter);
    pane.show();
    pane.activateWindow();
    // A widget gets the application's focus only while its window is active; before that
    // focusWidget() would not give the pop-up.
    QVERIFY(QTest::qWaitForWindowActive(&pane));
    QComboBox* popup = pane.btnSelectionPopup();
    QCOMPARE(QApplication::focusWidget(), popup);  // first responder when shown

    QTest::keyClick(popup, Qt::Key_Down);  // an arrow chooses in the pop-up, as usual
    QCOMPARE(QApplication::focusWidget(), popup);
    QCOMPARE(popup->currentIndex(), 1);
    QTest::keyClick(popup, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), pane.btnBackupFolder());
    // An ordinary key with a modifier must not move the focus, even on a button that has no use
    // for it.
    QTest::keyClick(pane.btnBackupFolder(), Qt::Key_A, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), pane.btnBackupFolder());
    QTest::keyClick(pane.btnBackupFolder(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), pane.btnOpenBackupFolder());
    // Tab from the last control wraps round to the first.
    QTest::keyClick(pane.btnOpenBackupFolder(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), popup);
    // Qt reports Shift+Tab as Key_Backtab with the Shift modifier, so that is the pair sent here.
    QTest::keyClick(popup, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), pane.btnOpenBackupFolder());
    QTest::keyClick(pane.btnOpenBackupFolder(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), pane.btnBackupFolder());
}

QTEST_MAIN(FolderPaneTest)
#include "tst_folder_pane.moc"
