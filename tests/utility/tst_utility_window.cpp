// The utility window offscreen: tabs with their titles and heights, the
// restore form, the log view and its clear command, the account pop-up after
// an account is deleted, and a snapshot taken from the window. Real files, a
// private keyring, a private Dovecot.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QColumnView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QtTest>

#include "core/AccountList.h"
#include "core/BackupLocations.h"
#include "core/EventBus.h"
#include "core/FolderList.h"
#include "core/Logger.h"
#include "core/MessageIndex.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "engine/RestoreController.h"
#include "platform/Log.h"
#include "tests/fixtures/DovecotServer.h"
#include "tests/fixtures/RecordingNotifier.h"
#include "tests/fixtures/ScriptedPresenter.h"
#include "tests/fixtures/TempHome.h"
#include "utility/TransactionLogView.h"
#include "utility/UtilityViewController.h"
#include "utility/UtilityWindowController.h"

using namespace mk;
using mk::test::DovecotServer;

namespace {

// Writes the account list first, then one folder list for each address in `folders`. A name is
// split at its slashes into a path, so "[Gmail]/Sent Mail" is stored with the levels "[Gmail]" and
// "Sent Mail". A failed QVERIFY marks the test as failed but returns from this helper alone; the
// calling test runs on.
void storeAccounts(const QList<AccountRecord>& accounts, const QMap<QString, QStringList>& folders) {
    QVERIFY(account_list::writeArrayToPlist(accounts).written);
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        QList<folder_list::ServerFolder> listed;
        for (const QString& f : it.value()) listed.append({f, f.split('/')});
        // A fresh state for each address, so nothing from one account's folders carries over into
        // the next.
        FolderListState state;
        QVERIFY(folder_list::storeFetchedFolders(state, it.key(), listed));
    }
}

// Lines as the log gets them, without taking over standard error (one test does that).
void appendToLog(const QByteArray& lines) {
    // QFile creates a missing file but not a missing directory, and a new temporary home may have
    // no log directory yet.
    QVERIFY(QDir().mkpath(QFileInfo(Logger::logFilePath()).path()));
    QFile log(Logger::logFilePath());
    QVERIFY(log.open(QIODevice::Append));
    // The write may still sit in QFile's buffer here; `log` closes and flushes as it goes out of
    // scope, so a caller can read the lines back at once.
    QCOMPARE(log.write(lines), lines.size());
}

// A file that cannot be opened reads as empty, the same as a file with nothing in it, so a missing
// file shows up as a failed comparison in the caller.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The browser's item of a folder, by its titles from the top.
QModelIndex itemOf(const QColumnView* browser, const QStringList& titles) {
    // The cast is unchecked: the browser's model has to be a QStandardItemModel.
    const auto* model = static_cast<const QStandardItemModel*>(browser->model());
    // An invalid index stands for the top of the model. It is also what a missing title returns,
    // so callers cannot tell an empty `titles` from a folder that was not found.
    QModelIndex parent;
    for (const QString& title : titles) {
        // Without the recursive flag the search stays among the children of `parent`, so each
        // title is looked up one level below the one before. {"[Gmail]", "Sent Mail"} first finds
        // the top item and then its child.
        const QModelIndexList found =
            model->match(model->index(0, 0, parent), Qt::DisplayRole, title, 1, Qt::MatchExactly);
        if (found.isEmpty()) return {};
        parent = found.first();
    }
    return parent;
}

using TabAction = QAction* (UtilityWindowController::*)() const;

}  // namespace

// Test data columns are kept as QVariant, which needs the member pointer registered as a metatype.
// The macro has to stand at global scope, hence its place after the unnamed namespace.
Q_DECLARE_METATYPE(TabAction)

class TestUtilityWindow : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void tabHeightsAndTitles_data();
    void tabHeightsAndTitles();
    void restoreButton_data();
    void restoreButton();
    void tabMovesFocus();
    void interruptedRestoreOffersResume();
    void restoreTabDrivesTheEngine();
    void logClearLeavesTheFileUsable();
    void logClearAsksFirst();
    void logWrapsAndCopies();
    void keysChooseTabs_data();
    void keysChooseTabs();
    void logViewShowsTheTail();
    void popupAfterAnAccountIsDeleted();
    void snapshotFromTheWindow();

  private:
    // Held by pointer so that init() can make a new home for each test and data row, and cleanup()
    // can choose the moment it goes.
    std::unique_ptr<test::TempHome> home_;
    // Shared by all the tests of the class. init() empties its list of shown alerts, so a check
    // for one alert counts those of the current test alone.
    test::ScriptedPresenter presenter_;
};

// QtTest calls this before each test function and each data row. The new home is in place before
// the singletons are reset, so what they load next is looked up after the switch.
void TestUtilityWindow::init() {
    home_ = std::make_unique<test::TempHome>();
    SettingsStore::resetStandard();
    SharedIndex::resetSharedInstance();
    EventBus::defaultCenter().reset();
    presenter_.shown.clear();
}

// The reverse order of init(): the index and the settings are let go while their home still
// exists, and the home goes last.
void TestUtilityWindow::cleanup() {
    SharedIndex::resetSharedInstance();
    SettingsStore::resetStandard();
    home_.reset();
}

// `before` is the height given to the window and `after` the height expected once the tab is
// chosen. Snapshots raises a low window to 500 and leaves 600 alone, Logs sets 520 from either
// side (300 and 600), and Restore keeps the 600 it finds.
void TestUtilityWindow::tabHeightsAndTitles_data() {
    QTest::addColumn<TabAction>("item");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::addColumn<QString>("title");
    QTest::addRow("snapshots, low window")
        << &UtilityWindowController::snapShotToolbarItem << 400 << 500 << "Snapshots";
    QTest::addRow("snapshots, high window")
        << &UtilityWindowController::snapShotToolbarItem << 600 << 600 << "Snapshots";
    QTest::addRow("logs, high window") << &UtilityWindowController::logToolbarItem << 600 << 520 << "Logs";
    QTest::addRow("logs, low window") << &UtilityWindowController::logToolbarItem << 300 << 520 << "Logs";
    QTest::addRow("restore") << &UtilityWindowController::restoreToolbarItem << 600 << 600 << "Restore";
}

void TestUtilityWindow::tabHeightsAndTitles() {
    QFETCH(TabAction, item);
    QFETCH(int, before);
    QFETCH(int, after);
    QFETCH(QString, title);
    UtilityWindowController controller(nullptr, &presenter_);
    controller.showWindow();
    QWidget* window = controller.window();
    QCOMPARE(window->windowTitle(), QStringLiteral("Restore"));
    window->setGeometry(100, 150, 700, before);
    // Read back rather than assumed, since a window may not take exactly the geometry it is given.
    const QRect old = window->geometry();
    (controller.*item)()->trigger();
    QCOMPARE(window->windowTitle(), title);
    QCOMPARE(window->height(), after);
    // A change of height has to move the bottom edge: the top and the width stay where they were.
    QCOMPARE(window->geometry().top(), old.top());
    QCOMPARE(window->width(), old.width());
    QVERIFY((controller.*item)()->isChecked());
    UtilityViewController* view = controller.contentViewController();
    // Listed in the same order as the titles below, so the position of the current page must equal
    // the position of the expected title: for "Logs" both are 2.
    const QList<QWidget*> tabs{view->firstTabItem(), view->secondTabItem(), view->thirdTabItem()};
    QCOMPARE(tabs.indexOf(view->mainTabView()->currentWidget()),
             QStringList({"Restore", "Snapshots", "Logs"}).indexOf(title));
}

// The button needs an address with an at sign and a last label of two letters or more, and a
// password that is not empty. ".co" and ".museum" pass while ".c" does not; a one-letter password
// is enough.
void TestUtilityWindow::restoreButton_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("enabled");
    QTest::addRow("two-letter last label") << "someone@mail.example.co"
                                           << "secret" << true;
    QTest::addRow("long last label") << "a.b@sub.example.museum"
                                     << "x" << true;
    QTest::addRow("one-letter last label") << "someone@example.c"
                                           << "secret" << false;
    QTest::addRow("no at sign") << "someone.example.com"
                                << "secret" << false;
    QTest::addRow("empty password") << "someone@example.com"
                                    << "" << false;
    QTest::addRow("empty address") << ""
                                   << "secret" << false;
}

void TestUtilityWindow::restoreButton() {
    QFETCH(QString, address);
    QFETCH(QString, password);
    QFETCH(bool, enabled);
    UtilityViewController view(nullptr, &presenter_);
    QVERIFY(!view.btnRestoreNow()->isEnabled());
    QSignalSpy requested(&view, &UtilityViewController::restoreRequested);
    // Typed key by key, so the button has to follow the fields' own change handling. An empty
    // string types nothing and leaves the field untouched.
    QTest::keyClicks(view.txtEmailId(), address);
    QTest::keyClicks(view.txtPassword(), password);
    QCOMPARE(view.btnRestoreNow()->isEnabled(), enabled);
    // click() does nothing on a disabled button, which is why the refused rows expect no signal.
    view.btnRestoreNow()->click();
    QCOMPARE(requested.size(), enabled ? 1 : 0);
    if (enabled) QCOMPARE(requested.first(), (QVariantList{address, password}));
    // Enter in the password field presses the restore button, when that is on.
    QTest::keyClick(view.txtPassword(), Qt::Key_Return);
    // The spy counts from the start of the test: one request from the click and one from Enter
    // make two.
    QCOMPARE(requested.size(), enabled ? 2 : 0);
    // While a restore runs the button stays off, and comes back after.
    view.setRestoreRunning(true);
    QVERIFY(!view.btnRestoreNow()->isEnabled());
    // The view is never shown, so isVisible() would be false whatever the indicator's state;
    // isHidden() tells whether it was hidden explicitly.
    QVERIFY(!view.restoreIndicator()->isHidden());
    view.setRestoreRunning(false);
    // The end of a run puts the button back to what the fields allow rather than simply on, so a
    // refused row stays off.
    QCOMPARE(view.btnRestoreNow()->isEnabled(), enabled);
}

void TestUtilityWindow::tabMovesFocus() {
    UtilityWindowController controller(nullptr, &presenter_);
    controller.showWindow();
    // Focus is reported for the active window, so the checks on focusWidget() below have to wait
    // for activation.
    QVERIFY(QTest::qWaitForWindowActive(controller.window()));
    UtilityViewController* view = controller.contentViewController();
    QObject listener;
    int logUpdates = 0;
    EventBus::defaultCenter().observe(events::TranactionLogUpdated, &listener,
                                      [&](const QVariant&) { ++logUpdates; });
    // Both fields need acceptable values: with either one wrong the restore button is disabled,
    // and Tab skips a disabled widget.
    view->txtEmailId()->setText("someone@example.com");
    view->txtPassword()->setText("secret");
    view->txtEmailId()->setFocus();
    QTest::keyClick(view->txtEmailId(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), view->txtPassword());
    QTest::keyClick(view->txtPassword(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), view->btnRestoreNow());
    // The count covers filling the fields, setting the focus and both Tab presses, and has to come
    // to two in total.
    QCOMPARE(logUpdates, 2);
}

void TestUtilityWindow::interruptedRestoreOffersResume() {
    // Set before the view is built, because the status text is checked straight after
    // construction.
    SettingsStore::standard().setBool(keys::Interrupted, true);
    UtilityViewController view(nullptr, &presenter_);
    QSignalSpy resume(&view, &UtilityViewController::resumeRequested);
    QCOMPARE(view.txtRestoreStatus()->toPlainText(),
             QStringLiteral("Restore Account Task \nInterrupted Restore operation"));
    QVERIFY(!view.btnResumeNow()->isEnabled());
    // Building the view shows the interrupted text but leaves Resume off; it is this call that
    // turns the button on.
    view.btnRestoreClick();
    QVERIFY(view.btnResumeNow()->isEnabled());
    view.btnResumeNow()->click();
    QCOMPARE(resume.size(), 1);
    QSignalSpy interrupt(&view, &UtilityViewController::interruptRestoreRequested);
    // The event posted before quitting reaches the view, which passes it on as its own signal. The
    // count is checked with no event loop in between, so delivery has to be immediate.
    EventBus::defaultCenter().post(events::RestoreBeforeQuit);
    QCOMPARE(interrupt.size(), 1);
}

// Every view binds to the process's one engine: its refusal reaches the form.
void TestUtilityWindow::restoreTabDrivesTheEngine() {
    test::RecordingNotifier notifier;
    // Declared before the view, so it is already the process's instance when the view binds to it,
    // and it is destroyed after the view.
    RestoreController restore(presenter_, notifier);
    QCOMPARE(RestoreController::processInstance(), &restore);
    UtilityViewController view(nullptr, &presenter_);
    QSignalSpy finished(&restore, &RestoreController::finished);
    view.txtEmailId()->setText("someone@example.com");
    view.txtPassword()->setText("secret");
    view.btnRestoreNow()->click();
    QCOMPARE(finished.size(), 1);  // no backup folder: refused at once
    QCOMPARE(presenter_.shown.size(), 1);
    QCOMPARE(presenter_.shown.first().informativeText, restore_texts::NoBackup);
    QVERIFY(view.txtRestoreStatus()->toPlainText().contains("no backup folder"));
    // A refusal leaves the form ready for another try, with nothing recorded to resume.
    QVERIFY(view.btnRestoreNow()->isEnabled());
    QVERIFY(!view.btnResumeNow()->isEnabled());
}

void TestUtilityWindow::logClearLeavesTheFileUsable() {
    // Comes before the first mkLog(), so that line lands in the log file and the Logs tab has
    // something to show.
    Logger::shared().redirectStandardError();
    mkLog("a line before clearing");
    UtilityWindowController controller(nullptr, &presenter_);
    UtilityViewController* view = controller.contentViewController();
    controller.logToolbarItem()->trigger();
    QVERIFY(view->txtLogView()->toPlainText().contains("a line before clearing"));

    view->btnClearLog()->click();
    QCOMPARE(presenter_.shown.size(), 1);
    QCOMPARE(presenter_.shown.first().messageText, QStringLiteral("Clear the transaction log?"));
    // A cleared log holds a single space, not zero bytes. The check retries because the answer to
    // the question is handled in the event loop.
    QTRY_COMPARE(readFile(Logger::logFilePath()), QByteArray(" "));
    QVERIFY(view->txtLogView()->toPlainText().isEmpty());
    // Standard error still writes into the same file, and the view follows it unannounced.
    mkLog("a line after clearing");
    QTRY_VERIFY(view->txtLogView()->toPlainText().contains("a line after clearing"));
    // Standard error is given back before the final read, so nothing more reaches the file by that
    // way while it is checked.
    Logger::shared().restoreStdErr();
    const QByteArray log = readFile(Logger::logFilePath());
    // The space still in first place shows that the later line was written after it, not over it.
    QVERIFY2(log.startsWith(" ") && log.contains("a line after clearing") && !log.contains("before"),
             log.constData());
    QVERIFY(view->txtLogView()->toPlainText().contains("a line after clearing"));
    QVERIFY(!view->txtLogView()->toPlainText().contains("before"));
}

// A log of several megabytes shows its last megabyte, whole lines, newest last.
void TestUtilityWindow::logViewShowsTheTail() {
    QVERIFY(QDir().mkpath(QFileInfo(Logger::logFilePath()).path()));
    QFile log(Logger::logFilePath());
    QVERIFY(log.open(QIODevice::WriteOnly));
    // Each line takes 87 bytes plus the digits of its number, so most are 92 bytes long and the
    // whole file comes to about 3.7 million bytes, well beyond the tail.
    for (int n = 0; n < 40000; ++n)
        log.write(QStringLiteral("line %1 %2\n").arg(n).arg(QString(80, 'x')).toUtf8());
    // The file stays open for the later write while the view reads it by its path; unflushed lines
    // would be missing from the end.
    log.flush();
    UtilityViewController view(nullptr, &presenter_);
    view.btnLogsClick();
    const QString shown = view.txtLogView()->toPlainText();
    // The text is plain ASCII, so its length in characters can be compared with a limit in bytes.
    QVERIFY(shown.size() <= TransactionLogView::kTailBytes);
    // The lower bound keeps a view that shows just a few last lines from passing.
    QVERIFY(shown.size() > TransactionLogView::kTailBytes / 2);
    // The tail may begin in the middle of a line; starting with "line " shows that such a partial
    // line is dropped.
    QVERIFY(shown.startsWith("line "));
    QVERIFY(shown.endsWith("line 39999 " + QString(80, 'x') + "\n"));
    log.write("the newest line\n");
    log.close();
    view.reloadTextView();
    QVERIFY(view.txtLogView()->toPlainText().endsWith("the newest line\n"));
}

void TestUtilityWindow::popupAfterAnAccountIsDeleted() {
    const QMap<QString, QStringList> folders{{"a@example.com", {"INBOX", "A-only"}},
                                             {"b@example.com", {"INBOX", "B-only"}},
                                             {"c@example.com", {"C-only"}}};
    storeAccounts(
        {{"a@example.com", true, {}, {}}, {"b@example.com", true, {}, {}}, {"c@example.com", true, {}, {}}},
        folders);
    SettingsStore::standard().setInteger(keys::SelectedAccountForSnapshot, 2);
    UtilityViewController view(nullptr, &presenter_);
    view.btnSnapshotClick();
    QComboBox* popup = view.btnSnapshotAccountSelection();
    QCOMPARE(popup->count(), 3);
    QCOMPARE(popup->currentText(), QStringLiteral("c@example.com"));
    QCOMPARE(view.arrMainFolder(), QStringList{"C-only"});

    // The selected account goes: the stored position is beyond the list, the first account is shown.
    QList<AccountRecord> list = account_list::getAccountArray();
    // Nothing is called on the view after the deletion: the pop-up and the folders have to be up
    // to date by the time this call returns.
    QVERIFY(account_list::deleteAccount(list, 2));
    QCOMPARE(popup->count(), 2);
    QCOMPARE(popup->currentText(), QStringLiteral("a@example.com"));
    QCOMPARE(view.arrMainFolder(), (QStringList{"INBOX", "A-only"}));

    // Another account goes: the selected one stays selected by its address, with its folders.
    popup->setCurrentIndex(1);
    // setCurrentIndex() does not emit activated(), which QComboBox keeps for a choice made by the
    // user, so the handler is called directly.
    view.snapshotAccountSelected(1);
    QCOMPARE(view.arrMainFolder(), (QStringList{"INBOX", "B-only"}));
    list = account_list::getAccountArray();
    QVERIFY(account_list::deleteAccount(list, 0));
    QCOMPARE(popup->count(), 1);
    QCOMPARE(popup->currentText(), QStringLiteral("b@example.com"));
    QCOMPARE(view.arrMainFolder(), (QStringList{"INBOX", "B-only"}));
    QCOMPARE(SettingsStore::standard().integerForKey(keys::SelectedAccountForSnapshot), 0);

    QVERIFY(account_list::deleteAccount(list, 0));
    QCOMPARE(popup->count(), 0);
    QVERIFY(view.arrMainFolder().isEmpty());
}

void TestUtilityWindow::snapshotFromTheWindow() {
    DovecotServer server;
    server.seed("[Gmail]/Sent Mail", {DovecotServer::message(1), DovecotServer::message(2)});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // The address is known once the server has started, and it has to be set before the snapshot
    // connects.
    qputenv("MORROWKEEP_IMAP_HOST", server.hostAndPort().toUtf8());
    storeAccounts({{server.user(), true, server.password(), {}}},
                  {{server.user(), {"INBOX", "[Gmail]/Sent Mail"}}});
    const QString backups = home_->path() + "/Backups";
    QVERIFY(QDir().mkpath(backups));
    QVERIFY(backup_locations::saveBackupLocations({backup_locations::makeBackupLocation(backups)}));
    SettingsStore::standard().setString(keys::BackUpFilePath, backups);

    UtilityWindowController controller(nullptr, &presenter_);
    UtilityViewController* view = controller.contentViewController();
    controller.snapShotToolbarItem()->trigger();
    // The first column holds top-level names alone: "[Gmail]/Sent Mail" contributes "[Gmail]".
    QCOMPARE(view->arrMainFolder(), (QStringList{"INBOX", "[Gmail]"}));

    // Nothing chosen yet.
    view->btnSnapShot()->click();
    QCOMPARE(presenter_.shown.size(), 1);
    QCOMPARE(presenter_.shown.first().informativeText,
             QStringLiteral("Please select folder to take snapshot"));

    // The window is not shown in this test, so the browser's signal is emitted directly in place
    // of a mouse click at an item's position.
    emit view->snapShotBrowse()->clicked(itemOf(view->snapShotBrowse(), {"[Gmail]"}));
    QCOMPARE(view->arrDetailFolder(), QStringList{"Sent Mail"});
    const QModelIndex sent = itemOf(view->snapShotBrowse(), {"[Gmail]", "Sent Mail"});
    emit view->snapShotBrowse()->clicked(sent);
    // The path runs from the top with a leading slash, while the folder is the last title alone.
    QCOMPARE(view->selectedPath(), QStringLiteral("/[Gmail]/Sent Mail"));
    QCOMPARE(view->selectedFolder(), QStringLiteral("Sent Mail"));
    // "Sent Mail" has no folders below it, so choosing it empties the detail list that "[Gmail]"
    // had filled.
    QVERIFY(view->arrDetailFolder().isEmpty());

    view->btnSnapShot()->click();
    // These three checks run before the event loop gets another turn, so they see the state the
    // click itself leaves behind.
    QVERIFY(!view->btnSnapShot()->isEnabled());
    QVERIFY(!view->loadingIndicator()->isHidden());
    QCOMPARE(view->lblSnapShotStatus()->text(), QStringLiteral("Creating snapshot of Sent Mail..."));
    // The button coming back on marks the end of the job; the wait runs the event loop meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(view->btnSnapShot()->isEnabled(), 60000);
    QCOMPARE(view->lblSnapShotStatus()->text(),
             QStringLiteral("Finished snapshot of Sent Mail: 2 new message(s), 0 already there"));
    QVERIFY(view->loadingIndicator()->isHidden());
    const QString folder = backups + "/SnapShot/" + server.user() + "/[Gmail]/Sent Mail/";
    // The numbers are those seeded above. Each file is named after its message's id and must hold
    // the server's bytes unchanged.
    for (int n : {1, 2})
        QCOMPARE(readFile(folder + DovecotServer::messageId(n) + ".eml"), DovecotServer::message(n).bytes);
    // One index record is pending for each of the two new messages.
    QCOMPARE(SharedIndex::shared().pendingRecords()->storedCount(), 2);
}

// Cancel leaves the log and its view as they were.
void TestUtilityWindow::logClearAsksFirst() {
    appendToLog("a line to keep\n");
    UtilityWindowController controller(nullptr, &presenter_);
    UtilityViewController* view = controller.contentViewController();
    controller.logToolbarItem()->trigger();
    // Read after the Logs tab is opened, so whatever opening it may have written is part of the
    // comparison.
    const QByteArray before = readFile(Logger::logFilePath());
    // The answer has to be in place before the click that asks. One past the first button is the
    // second, Cancel.
    presenter_.answer(kAlertFirstButtonReturn + 1);
    QTest::mouseClick(view->btnClearLog(), Qt::LeftButton);
    QCOMPARE(presenter_.shown.size(), 1);
    QCOMPARE(presenter_.shown.first().buttons, (QStringList{"Clear Log", "Cancel"}));
    // Without this the comparison would pass simply because no answer had been handled yet, even
    // if Cancel cleared the log.
    QCoreApplication::processEvents();  // the answer arrives
    QCOMPARE(readFile(Logger::logFilePath()), before);
    QVERIFY(view->txtLogView()->toPlainText().contains("a line to keep"));
}

// A long line wraps at the view's edge, and what is shown copies by keyboard.
void TestUtilityWindow::logWrapsAndCopies() {
    // The run of 300 letters has no space in it, so a view that wraps between words alone could
    // leave it sticking out past the edge.
    const QString longLine = QStringLiteral("a long line ") + QString(300, 'x') + QStringLiteral(" its end");
    appendToLog((longLine + "\n").toUtf8());
    UtilityWindowController controller(nullptr, &presenter_);
    controller.showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(controller.window()));
    controller.logToolbarItem()->trigger();
    TransactionLogView* log = controller.contentViewController()->txtLogView();
    QVERIFY(log->toPlainText().contains(longLine));
    // Retried because the layout may settle after the text is set; a maximum of zero means there
    // is nowhere to scroll sideways.
    QTRY_COMPARE(log->horizontalScrollBar()->maximum(), 0);  // nothing hidden to the right
    // Emptied first, so the text found below can have come from this copy alone.
    QApplication::clipboard()->clear();
    log->setFocus();
    QTest::keyClick(log, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
    // Matching the line in one piece also shows that wrapping is a matter of display: a line break
    // copied at the edge would split it.
    QVERIFY(QApplication::clipboard()->text().contains(longLine));
}

// Alt+number and Ctrl+Tab choose the tabs from the keyboard, titles following.
void TestUtilityWindow::keysChooseTabs_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<QKeySequence>("key");
    QTest::addColumn<QString>("title");
    QTest::addRow("Alt+2") << 0 << QKeySequence(Qt::ALT | Qt::Key_2) << "Snapshots";
    QTest::addRow("Alt+3") << 0 << QKeySequence(Qt::ALT | Qt::Key_3) << "Logs";
    QTest::addRow("Alt+1") << 2 << QKeySequence(Qt::ALT | Qt::Key_1) << "Restore";
    QTest::addRow("Ctrl+Tab") << 0 << QKeySequence(Qt::CTRL | Qt::Key_Tab) << "Snapshots";
    QTest::addRow("Ctrl+Tab wraps") << 2 << QKeySequence(Qt::CTRL | Qt::Key_Tab) << "Restore";
    QTest::addRow("Ctrl+PgUp wraps") << 0 << QKeySequence(Qt::CTRL | Qt::Key_PageUp) << "Logs";
    // Qt reports Tab with Shift held as Key_Backtab, so the row names that key and still carries
    // the Shift modifier.
    QTest::addRow("Ctrl+Shift+Tab") << 1 << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab) << "Restore";
}

void TestUtilityWindow::keysChooseTabs() {
    QFETCH(int, from);
    QFETCH(QKeySequence, key);
    QFETCH(QString, title);
    UtilityWindowController controller(nullptr, &presenter_);
    controller.showWindow();
    QWidget* window = controller.window();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    const QList<QAction*> items{controller.restoreToolbarItem(), controller.snapShotToolbarItem(),
                                controller.logToolbarItem()};
    items.at(from)->trigger();
    UtilityViewController* view = controller.contentViewController();
    // On the Restore tab the key is pressed inside the address field, so the shortcut has to work
    // even where a text field could take the key; on the other tabs the page itself is given the
    // focus.
    QWidget* focused =
        from == 0 ? static_cast<QWidget*>(view->txtEmailId()) : view->mainTabView()->currentWidget();
    focused->setFocus();
    // A page may not accept focus, in which case the key goes to the window. Each sequence holds
    // one combination, so key[0] is all of it, split into the key and its modifiers.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, key[0].key(),
                    key[0].keyboardModifiers());
    QCOMPARE(window->windowTitle(), title);
    const QStringList titles{"Restore", "Snapshots", "Logs"};
    // The title, the current page and the checked toolbar item have to agree, however the tab was
    // chosen.
    QCOMPARE(view->mainTabView()->currentIndex(), titles.indexOf(title));
    QVERIFY(items.at(titles.indexOf(title))->isChecked());
}

// Generates a main() that runs all the tests in one process under one QApplication, which is why
// init() and cleanup() have to reset the shared singletons.
QTEST_MAIN(TestUtilityWindow)
#include "tst_utility_window.moc"
