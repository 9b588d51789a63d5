// The preferences window offscreen: tabs and their panes, the window keeping its place,
// and the toolbar's backup button driven by the backup run's events.
#include <QAction>
#include <QMainWindow>
#include <QToolBar>
#include <QtTest>

#include "core/EventBus.h"
#include "core/Names.h"
#include "preferences/AccountsViewController.h"
#include "preferences/CustomSplitView.h"
#include "preferences/NamedImages.h"
#include "preferences/PreferencesWindowController.h"
#include "tests/fixtures/TempHome.h"

using namespace mk;

using Select = void (PreferencesWindowController::*)();
Q_DECLARE_METATYPE(Select)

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

  private:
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
    QVERIFY(controller.selectedItem());
    QCOMPARE(controller.selectedItem()->data().toString(), QStringLiteral("Account"));
    QCOMPARE(controller.actionStatus(), QStringLiteral("enable"));
    QVERIFY(!controller.accountViewController());  // nothing is made before it is shown
    controller.showWindow();
    QVERIFY(controller.accountViewController());
    QCOMPARE(controller.contentView(), controller.accountViewController());
}

// The toolbar is built from the registered panes alone: one tab each, in order,
// each showing the controller that the pane makes.
void TestPreferencesWindow::tabsFollowTheRegisteredPanes() {
    PreferencesWindowController controller;
    QStringList titles;
    for (QAction* action : controller.preferencesToolbar()->actions())
        if (action->isCheckable()) titles << action->text();
    QCOMPARE(titles, (QStringList{"Accounts", "Backup Folder", "Scheduler", "Advanced", "Utility"}));

    for (const PreferencesPane& pane : preferencesPanes()) {
        controller.select(pane.item);
        QVERIFY2(controller.pane(pane.item), qPrintable(pane.item));
        QCOMPARE(controller.contentView(), controller.pane(pane.item));
        QCOMPARE(controller.selectedItem()->objectName(), pane.action);
    }
    const std::unique_ptr<QWidget> accounts(instantiatePaneWithIdentifier("AccountsViewControllerID"));
    QVERIFY(qobject_cast<AccountsViewController*>(accounts.get()));
    const std::unique_ptr<QWidget> utility(instantiatePaneWithIdentifier("UtilityViewControllerID"));
    QCOMPARE(utility->objectName(), QStringLiteral("UtilityViewControllerID"));
    QVERIFY(!instantiatePaneWithIdentifier("NoSuchViewControllerID"));
}

void TestPreferencesWindow::tabSetsHeightKeepingTopEdge_data() {
    QTest::addColumn<Select>("select");
    QTest::addColumn<QString>("identifier");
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
    window->move(120, 200);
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
    controller.accountSelected();
    controller.accountSelected();
    controller.backupFolderSelected();
    QCOMPARE(controller.accountViewController(), accounts);
    QCOMPARE(controller.folderViewController(), folder);
    QCOMPARE(controller.contentView(), folder);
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
    PreferencesWindowController controller([&calls] { ++calls; });
    EventBus& bus = EventBus::defaultCenter();
    controller.toolbarBackupNow()->trigger();
    QCOMPARE(calls, 1);

    bus.post(events::ToolBarEnableChange, EventBus::actionPayload(QStringLiteral("disable")));
    QCOMPARE(controller.actionStatus(), QStringLiteral("disable"));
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
    auto face = [button] {
        return QStringList{button->text(), button->property(kImageNameProperty).toString()};
    };
    const QStringList backupNow{QStringLiteral("Backup Now"), QStringLiteral("playButton")};
    const QStringList stopBackup{QStringLiteral("Stop Backup"), QStringLiteral("stopButton")};
    QCOMPARE(face(), backupNow);
    QVERIFY(!button->icon().isNull());  // the image resource is there

    EventBus& bus = EventBus::defaultCenter();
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
    auto* left = new QWidget;
    auto* right = new QWidget;
    split.addWidget(left);
    split.addWidget(right);
    split.resize(400, 200);
    split.show();
    QVERIFY(QTest::qWaitForWindowExposed(&split));
    QCOMPARE(split.handleWidth(), 0);
    QCOMPARE(right->geometry().left(), left->geometry().right() + 1);  // no divider, no gap
}

QTEST_MAIN(TestPreferencesWindow)
#include "tst_preferences_window.moc"
