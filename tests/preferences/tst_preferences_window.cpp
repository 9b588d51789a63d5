// The preferences window offscreen: tabs and their panes, the window keeping
// its place, the toolbar's backup button driven by the backup run's events, and the
// window by keyboard: pane keys, Tab through each pane, names for screen
// readers, and its message boxes.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMainWindow>
#include <QMessageBox>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include "core/EventBus.h"
#include "core/Names.h"
#include "platform/widgets/QtPresenter.h"
#include "preferences/AccountsViewController.h"
#include "preferences/CustomSplitView.h"
#include "preferences/NamedImages.h"
#include "preferences/PreferencesWindowController.h"
#include "tests/fixtures/TempHome.h"

using namespace mk;

using Select = void (PreferencesWindowController::*)();
// Test data columns are carried in QVariant, so addColumn() and QFETCH need both types declared as
// metatypes. The alias above gives the member function pointer a name that the macro can take.
Q_DECLARE_METATYPE(Select)
Q_DECLARE_METATYPE(mk::AlertStyle)

class TestPreferencesWindow : public QObject {
    Q_OBJECT

  private slots:
    void windowHasToolbarWithAccountChosen();
    void tabsFollowTheRegisteredPanes();
    void tabSetsHeightKeepingTopEdge_data();
    void tabSetsHeightKeepingTopEdge();
    void panesAreMadeOnceAndKept();
    void backupButtonActsOnlyWhileEnabled();
    void backupButtonFaceFollowsRunStatus();
    void splitViewPanesTouch();
    void keysChoosePanes_data();
    void keysChoosePanes();
    void tabGoesRoundEachPane_data();
    void tabGoesRoundEachPane();
    void everyControlHasAName();
    void messageBoxesShowTheirKind_data();
    void messageBoxesShowTheirKind();

  private:
    // One home serves all the functions, and neither it nor the event bus is reset between them. A
    // test that stored a folder or an account would change what later ones see, for instance which
    // controls are enabled in the Tab rounds.
    test::TempHome home_;
};

void TestPreferencesWindow::windowHasToolbarWithAccountChosen() {
    PreferencesWindowController controller;
    auto* toolbar = controller.window()->findChild<QToolBar*>(QStringLiteral("preferencesToolbar"));
    QVERIFY(toolbar);
    QVERIFY(toolbar->actions().contains(controller.toolbarBackupNow()));
    for (const char* name : {"accountSelected", "backupFolderSelected", "schedulerSelected",
                             "advanceSelected", "utilitySelected"})
        QVERIFY2(controller.findChild<QAction*>(QLatin1String(name)), name);
    // The accounts tab is already chosen in the toolbar before the window is shown, although its
    // pane does not exist yet.
    QVERIFY(controller.selectedItem());
    QCOMPARE(controller.selectedItem()->data().toString(), QStringLiteral("Account"));
    QCOMPARE(controller.actionStatus(), QStringLiteral("enable"));
    QVERIFY(!controller.accountViewController());  // nothing is made before it is shown
    // Showing the window is what makes the pane for the chosen tab and puts it in as the content.
    controller.showWindow();
    QVERIFY(controller.accountViewController());
    QCOMPARE(controller.contentView(), controller.accountViewController());
}

// The toolbar is built from the registered panes alone: one tab each, in order,
// each showing the controller that the pane makes.
void TestPreferencesWindow::tabsFollowTheRegisteredPanes() {
    PreferencesWindowController controller;
    // Only the pane actions are checkable, so the filter leaves out the backup button and whatever
    // else the toolbar holds.
    QStringList titles;
    for (QAction* action : controller.preferencesToolbar()->actions())
        if (action->isCheckable()) titles << action->text();
    QCOMPARE(titles, (QStringList{"Accounts", "Backup Folder", "Scheduler", "Advanced", "Utility"}));

    for (const PreferencesPane& pane : preferencesPanes()) {
        // The pane's item string is the key throughout: select() and pane() both take it. The
        // action's object name is a separate field, compared at the end of the loop.
        controller.select(pane.item);
        QVERIFY2(controller.pane(pane.item), qPrintable(pane.item));
        QCOMPARE(controller.contentView(), controller.pane(pane.item));
        QCOMPARE(controller.selectedItem()->objectName(), pane.action);
    }
    // Called without a parent, so the caller owns the widget and the unique_ptr deletes it. An
    // unknown identifier gives null, as the last check shows.
    const std::unique_ptr<QWidget> accounts(instantiatePaneWithIdentifier("AccountsViewControllerID"));
    QVERIFY(qobject_cast<AccountsViewController*>(accounts.get()));
    const std::unique_ptr<QWidget> utility(instantiatePaneWithIdentifier("UtilityViewControllerID"));
    QCOMPARE(utility->objectName(), QStringLiteral("UtilityViewControllerID"));
    QVERIFY(!instantiatePaneWithIdentifier("NoSuchViewControllerID"));
}

void TestPreferencesWindow::tabSetsHeightKeepingTopEdge_data() {
    QTest::addColumn<Select>("select");
    QTest::addColumn<QString>("identifier");
    // The window opens on this tab, so this row covers choosing the pane that is already shown;
    // the geometry rules hold for it too.
    QTest::addRow("accounts") << Select(&PreferencesWindowController::accountSelected) << "Account";
    QTest::addRow("backup folder") << Select(&PreferencesWindowController::backupFolderSelected)
                                   << "BackupFolder";
    QTest::addRow("scheduler") << Select(&PreferencesWindowController::schedulerSelected) << "Scheduler";
    QTest::addRow("advanced") << Select(&PreferencesWindowController::advanceSelected) << "Advanced";
    QTest::addRow("utility") << Select(&PreferencesWindowController::utilitySelected) << "Utility";
}

// Switching tabs resizes the window to the pane from its top edge: the
// title bar stays where the user put it.
void TestPreferencesWindow::tabSetsHeightKeepingTopEdge() {
    QFETCH(Select, select);
    QFETCH(QString, identifier);
    PreferencesWindowController controller;
    controller.showWindow();  // opens on the accounts tab
    QWidget* window = controller.window();
    window->move(100, 200);  // wholly on the 800x800 screen
    // Taken after the move and just before the switch, so any difference comes from the switch
    // alone. Only the height is free to change; the top, left and width are compared.
    const QRect before = window->geometry();
    (controller.*select)();
    const QRect after = window->geometry();
    QCOMPARE(after.top(), before.top());
    QCOMPARE(after.left(), before.left());
    QCOMPARE(after.width(), before.width());
    // Tall enough for what the pane holds.
    QWidget* pane = controller.contentView();
    QVERIFY2(pane->height() >= pane->minimumSizeHint().height(),
             qPrintable(QStringLiteral("%1 < %2").arg(pane->height()).arg(pane->minimumSizeHint().height())));
    QCOMPARE(controller.selectedItem()->data().toString(), identifier);
}

void TestPreferencesWindow::panesAreMadeOnceAndKept() {
    PreferencesWindowController controller;
    controller.accountSelected();
    AccountsViewController* accounts = controller.accountViewController();
    QVERIFY(accounts);
    controller.backupFolderSelected();
    QWidget* folder = controller.folderViewController();
    QVERIFY(folder);
    QCOMPARE(controller.contentView(), folder);
    // Chosen twice in a row on purpose: choosing the current tab again must not make a second pane
    // either.
    controller.accountSelected();
    controller.accountSelected();
    controller.backupFolderSelected();
    QCOMPARE(controller.accountViewController(), accounts);
    QCOMPARE(controller.folderViewController(), folder);
    QCOMPARE(controller.contentView(), folder);
    // The other three panes are each visited, left and visited again, and must come back as the
    // same objects with whatever the user had entered in them.
    controller.schedulerSelected();
    controller.advanceSelected();
    controller.utilitySelected();
    QWidget* scheduler = controller.schedulerViewController();
    QWidget* advance = controller.advanceViewController();
    QWidget* utility = controller.utilityViewController();
    QVERIFY(scheduler && advance && utility);
    controller.schedulerSelected();
    controller.advanceSelected();
    controller.utilitySelected();
    QCOMPARE(controller.schedulerViewController(), scheduler);
    QCOMPARE(controller.advanceViewController(), advance);
    QCOMPARE(controller.utilityViewController(), utility);
}

void TestPreferencesWindow::backupButtonActsOnlyWhileEnabled() {
    int calls = 0;
    // The callback stands for the backup command, so the counter shows exactly when the button
    // would have started or stopped a run.
    PreferencesWindowController controller([&calls] { ++calls; });
    EventBus& bus = EventBus::defaultCenter();
    controller.toolbarBackupNow()->trigger();
    QCOMPARE(calls, 1);

    // The post is handled before it returns, so the new status can be read on the next line.
    bus.post(events::ToolBarEnableChange, EventBus::actionPayload(QStringLiteral("disable")));
    QCOMPARE(controller.actionStatus(), QStringLiteral("disable"));
    // Both ways in are tried, the toolbar action and the slot itself. The action stays enabled and
    // does emit, so it is the "disable" status that has to hold the call back; the count stays at
    // 1.
    controller.toolbarBackupNow()->trigger();
    controller.BackupNowClick();
    QCOMPARE(calls, 1);                                   // inert ...
    QVERIFY(controller.toolbarBackupNow()->isEnabled());  // ... but not greyed out

    // Payloads without an "action" text change nothing.
    bus.post(events::ToolBarEnableChange);
    bus.post(events::ToolBarEnableChange, 1);
    QCOMPARE(controller.actionStatus(), QStringLiteral("disable"));

    bus.post(events::ToolBarEnableChange, EventBus::actionPayload(QStringLiteral("enable")));
    controller.toolbarBackupNow()->trigger();
    QCOMPARE(calls, 2);
}

void TestPreferencesWindow::backupButtonFaceFollowsRunStatus() {
    PreferencesWindowController controller;
    QAction* button = controller.toolbarBackupNow();
    // Icons cannot be compared by content, so the face is the text together with the image name
    // kept as a property on the action.
    auto face = [button] {
        return QStringList{button->text(), button->property(kImageNameProperty).toString()};
    };
    const QStringList backupNow{QStringLiteral("Backup Now"), QStringLiteral("playButton")};
    const QStringList stopBackup{QStringLiteral("Stop Backup"), QStringLiteral("stopButton")};
    QCOMPARE(face(), backupNow);
    QVERIFY(!button->icon().isNull());  // the image resource is there

    EventBus& bus = EventBus::defaultCenter();
    // The face names what a click would do next, not what is happening: "start" gives Stop Backup,
    // and "stop" gives Backup Now.
    bus.post(events::ToolBarStatusChnage, EventBus::actionPayload(QStringLiteral("start")));
    QCOMPARE(face(), stopBackup);
    QVERIFY(!button->icon().isNull());
    bus.post(events::ToolBarStatusChnage);  // ignored
    QCOMPARE(face(), stopBackup);
    bus.post(events::ToolBarStatusChnage, EventBus::actionPayload(QStringLiteral("stop")));
    QCOMPARE(face(), backupNow);
}

void TestPreferencesWindow::splitViewPanesTouch() {
    CustomSplitView split;
    // No parent is given here because addWidget() makes the splitter the owner of both widgets.
    auto* left = new QWidget;
    auto* right = new QWidget;
    split.addWidget(left);
    split.addWidget(right);
    split.resize(400, 200);
    split.show();
    // The geometry is read only after the window is exposed, when the splitter has laid out its
    // children.
    QVERIFY(QTest::qWaitForWindowExposed(&split));
    QCOMPARE(split.handleWidth(), 0);
    // QRect::right() is the last column inside the rectangle, hence the + 1: a left pane covering
    // columns 0 to 199 is followed directly by one that starts at 200.
    QCOMPARE(right->geometry().left(), left->geometry().right() + 1);  // no divider, no gap
}

namespace {

// What has the focus: a toolbar button by its action, anything else by its name.
QString focusName() {
    QWidget* focused = QApplication::focusWidget();
    if (!focused) return QStringLiteral("(none)");
    // The buttons a toolbar makes for its actions have no object name of their own, so the name is
    // taken from the action.
    if (const auto* button = qobject_cast<QToolButton*>(focused))
        if (button->defaultAction()) return button->defaultAction()->objectName();
    return focused->objectName();
}

// Gives null when the window does not become active in time, so callers check the result first.
// Without an active window there is no focus widget and the key tests would mean nothing.
QWidget* shownWindow(PreferencesWindowController& controller) {
    controller.showWindow();
    QWidget* window = controller.window();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window) ? window : nullptr;
}

}  // namespace

// Ctrl+Tab, Ctrl+PgDown and their reverse go round the panes, Alt+number picks
// one; the window's title names the pane.
void TestPreferencesWindow::keysChoosePanes_data() {
    // The columns "from" and "to" are pane items, while "title" is the text for people. The two
    // can differ: the item BackupFolder has the title "Backup Folder".
    QTest::addColumn<QString>("from");
    QTest::addColumn<QKeySequence>("key");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("title");
    QTest::addRow("Ctrl+Tab") << "Account" << QKeySequence(Qt::CTRL | Qt::Key_Tab) << "BackupFolder"
                              << "Backup Folder";
    // Account is the first pane, so going back from it must reach the last one, Utility. Tab with
    // Shift is given as Key_Backtab, the key Qt reports for it.
    QTest::addRow("Ctrl+Shift+Tab wraps")
        << "Account" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab) << "Utility"
        << "Utility";
    QTest::addRow("Ctrl+PgDown") << "Scheduler" << QKeySequence(Qt::CTRL | Qt::Key_PageDown) << "Advanced"
                                 << "Advanced";
    QTest::addRow("Ctrl+PgDown wraps") << "Utility" << QKeySequence(Qt::CTRL | Qt::Key_PageDown) << "Account"
                                       << "Accounts";
    QTest::addRow("Ctrl+PgUp") << "Scheduler" << QKeySequence(Qt::CTRL | Qt::Key_PageUp) << "BackupFolder"
                               << "Backup Folder";
    // The numbers count from 1 in toolbar order, so 3 is Scheduler, the third after Account and
    // BackupFolder.
    QTest::addRow("Alt+3") << "Account" << QKeySequence(Qt::ALT | Qt::Key_3) << "Scheduler"
                           << "Scheduler";
    QTest::addRow("Alt+5 from a text field") << "Account" << QKeySequence(Qt::ALT | Qt::Key_5) << "Utility"
                                             << "Utility";
    QTest::addRow("Alt+1") << "Advanced" << QKeySequence(Qt::ALT | Qt::Key_1) << "Account"
                           << "Accounts";
}

void TestPreferencesWindow::keysChoosePanes() {
    QFETCH(QString, from);
    QFETCH(QKeySequence, key);
    QFETCH(QString, to);
    QFETCH(QString, title);
    PreferencesWindowController controller;
    QWidget* window = shownWindow(controller);
    QVERIFY(window);
    controller.select(from);
    // The key is pressed wherever the focus is: in the pane's first field.
    for (QWidget* control : controller.contentView()->findChildren<QWidget*>())
        if (control->isVisible() && control->isEnabled() && (control->focusPolicy() & Qt::TabFocus)) {
            control->setFocus(Qt::TabFocusReason);
            break;
        }
    QWidget* focused = QApplication::focusWidget();
    // Makes sure the key starts inside the pane. With the focus on the toolbar, the test could not
    // show that the pane's controls let the key through.
    QVERIFY(focused && controller.contentView()->isAncestorOf(focused));
    // Each sequence holds a single combination, so key[0] is all of it; keyClick() wants the key
    // and its modifiers separately.
    QTest::keyClick(focused, key[0].key(), key[0].keyboardModifiers());
    QCOMPARE(controller.selectedItem()->data().toString(), to);
    QCOMPARE(controller.contentView(), controller.pane(to));
    QCOMPARE(window->windowTitle(), title);
}

// Tab visits each control of the pane, skips what is disabled, and goes on to
// the pane buttons and back: it is caught nowhere (the accounts table least).
// A date or time field takes one Tab per section, as Qt's fields do.
void TestPreferencesWindow::tabGoesRoundEachPane_data() {
    // These six follow the pane's own controls in every row, since Tab goes from the last control
    // to the toolbar and from there back to the first.
    const QStringList toolbar{"accountSelected", "backupFolderSelected", "schedulerSelected",
                              "advanceSelected", "utilitySelected",      "toolbarBackupNow"};
    QTest::addColumn<QString>("item");
    QTest::addColumn<QStringList>("cycle");
    // The pane's buttons are not listed: with the address and password fields empty they are
    // disabled, and Tab passes over them.
    QTest::addRow("accounts") << "Account"
                              << QStringList{"accountTable", "txtEmailid", "txtPassword"} + toolbar;
    // The button that opens the folder is left out because no folder is stored in this home, which
    // leaves it disabled. Storing one would add a stop to this round.
    QTest::addRow("backup folder") << "BackupFolder"
                                   << QStringList{"btnSelectionPopup", "btnBackupFolder"} + toolbar;
    QTest::addRow("scheduler") << "Scheduler"
                               << QStringList{"btnSelectBackupType", "scheduleType",
                                              "startDatePicker",     "endMode",
                                              "datePicker",          "isBackupOn",
                                              "btnSchedule"} +
                                      toolbar;
    QTest::addRow("advanced") << "Advanced"
                              << QStringList{"btnEnableLogging",   "btnNotifications", "btnLaunchOnStart",
                                             "txtFullListingDays", "btnResetSettings", "btnOAuthClient"} +
                                     toolbar;
}

void TestPreferencesWindow::tabGoesRoundEachPane() {
    QFETCH(QString, item);
    QFETCH(QStringList, cycle);
    PreferencesWindowController controller;
    QVERIFY(shownWindow(controller));
    controller.select(item);
    QWidget* first = controller.window()->findChild<QWidget*>(cycle.first());
    QVERIFY(first);
    // The round has to begin at the first name of the cycle, because the lists are compared
    // position by position.
    first->setFocus(Qt::TabFocusReason);
    // Records a name only when the focus has moved to a different control, so a date field that
    // takes three Tabs counts once. It stops at one name more than the cycle, which is the return
    // to the start. The press limit, 27 for the nine accounts stops, ends the loop when a control
    // traps the focus, so the comparison fails instead of hanging.
    const auto round = [&cycle](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QStringList visited{focusName()};
        for (int presses = 0; presses < 3 * cycle.size(); ++presses) {
            // Looked up again for each press, since the press before may have moved the focus.
            QTest::keyClick(QApplication::focusWidget(), key, modifiers);
            if (focusName() != visited.last()) visited << focusName();
            if (visited.size() > cycle.size()) break;
        }
        return visited;
    };
    QCOMPARE(round(Qt::Key_Tab, Qt::NoModifier), cycle + QStringList{cycle.first()});
    // Shift+Tab goes back the same way.
    QStringList back = round(Qt::Key_Backtab, Qt::ShiftModifier);
    std::reverse(back.begin(), back.end());
    QCOMPARE(back, cycle + QStringList{cycle.first()});
}

// A screen reader can say what every control of every pane is.
void TestPreferencesWindow::everyControlHasAName() {
    PreferencesWindowController controller;
    QVERIFY(shownWindow(controller));
    // All the nameless controls are gathered before the check, so one failure lists every one of
    // them.
    QStringList unnamed;
    for (const PreferencesPane& pane : preferencesPanes()) {
        controller.select(pane.item);
        // Searches the whole window, so the toolbar is covered too. Widgets of panes that are not
        // in view are left out by the visibility test.
        for (QWidget* control : controller.window()->findChildren<QWidget*>()) {
            // Parts of a control (a spin box's text, a view's viewport) are named by it.
            if (!control->isVisible() || !(control->focusPolicy() & Qt::TabFocus) || control->focusProxy() ||
                qobject_cast<QAbstractSpinBox*>(control->parentWidget()) ||
                qobject_cast<QComboBox*>(control->parentWidget()))
                continue;
            // A control with no accessible interface counts as unnamed, and so does one whose name
            // is only spaces. Each is reported as pane/object(class).
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
            if (!accessible || accessible->text(QAccessible::Name).trimmed().isEmpty())
                unnamed << pane.item + "/" + control->objectName() + "(" +
                               control->metaObject()->className() + ")";
        }
    }
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
}

// Good news has the information icon, problems the warning or critical one,
// each with a title of its kind; Escape closes a sheet as its declining button.
void TestPreferencesWindow::messageBoxesShowTheirKind_data() {
    QTest::addColumn<AlertStyle>("style");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("escapeAnswer");
    // Answers are numbered from 1000 in the order of the button list: the first is 1000, the
    // second 1001. With a single button, Escape gives that one, 1000.
    QTest::addRow("information, one button")
        << AlertStyle::Informational << QStringList{"OK"} << QMessageBox::Information << "Morrowkeep" << 1000;
    QTest::addRow("warning, OK and Cancel") << AlertStyle::Warning << QStringList{"OK", "Cancel"}
                                            << QMessageBox::Warning << "Morrowkeep \u2014 Warning" << 1001;
    // The declining button is found by what it is, not by its place: Cancel comes first here, so
    // Escape gives 1000 and not 1001.
    QTest::addRow("warning, Cancel first") << AlertStyle::Warning << QStringList{"Cancel", "Delete"}
                                           << QMessageBox::Warning << "Morrowkeep \u2014 Warning" << 1000;
    // Neither button is a Cancel. Escape then gives 1001, the second one, and so does not count as
    // pressing OK.
    QTest::addRow("error, two actions") << AlertStyle::Critical << QStringList{"OK", "Change Setting"}
                                        << QMessageBox::Critical << "Morrowkeep \u2014 Error" << 1001;
}

void TestPreferencesWindow::messageBoxesShowTheirKind() {
    QFETCH(AlertStyle, style);
    QFETCH(QStringList, buttons);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(QString, title);
    QFETCH(int, escapeAnswer);
    PreferencesWindowController controller;
    QWidget* window = shownWindow(controller);
    QVERIFY(window);
    QtPresenter presenter;
    // Stays empty until the sheet is answered, which tells "not closed yet" from any real answer.
    // beginSheet() returns while the sheet is still open, and the callback fills this in later.
    std::optional<AlertAnswer> answer;
    presenter.beginSheet({"Something happened", "What it means.", buttons, style, false}, window,
                         [&answer](AlertAnswer a) { answer = a; });
    // The presenter does not hand out the box, so it is looked up among the children of the window
    // it was opened on.
    QMessageBox* box = window->findChild<QMessageBox*>();
    QVERIFY(box);
    QTRY_VERIFY(box->isVisible());
    QCOMPARE(box->icon(), icon);
    QCOMPARE(box->windowTitle(), title);
    QVERIFY(!box->windowTitle().contains("Alert"));
    QTest::keyClick(box, Qt::Key_Escape);
    // Retried, because the answer may be delivered from the event loop after the key press has
    // returned.
    QTRY_VERIFY(answer.has_value());
    QCOMPARE(answer->response, escapeAnswer);
}

QTEST_MAIN(TestPreferencesWindow)
#include "tst_preferences_window.moc"
