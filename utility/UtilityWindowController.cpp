/*
 * Builds a main window around one tabbed view and steers it from a toolbar. A click, a shortcut or
 * a cycle key triggers a toolbar action, which calls the view's method for that tab. The tab
 * widget's change signal then comes back to set the check marks, so the current tab is the one
 * state both sides follow.
 */
#include "utility/UtilityWindowController.h"

#include <QAction>
#include <QActionGroup>
#include <QMainWindow>
#include <QTabWidget>
#include <QToolBar>

#include "platform/widgets/PaneKeys.h"
#include "platform/widgets/WindowFit.h"
#include "utility/UtilityViewController.h"

namespace mk {

UtilityWindowController::UtilityWindowController(QObject* parent, Presenter* presenter)
    : WindowController(parent) {
    auto* window = new QMainWindow;
    window->setObjectName(QStringLiteral("UtilityWindowConrtoller"));
    window->setWindowTitle(QStringLiteral("Restore"));
    toolBar_ = window->addToolBar(QStringLiteral("Utility"));
    toolBar_->setObjectName(QStringLiteral("toolBar"));
    toolBar_->setMovable(false);
    toolBar_->setFloatable(false);
    // Disabled, so the main window's context menu cannot hide the toolbar.
    toolBar_->toggleViewAction()->setEnabled(false);

    view_ = new UtilityViewController(window, presenter);
    view_->setOwnsWindow(true);
    window->setCentralWidget(view_);

    auto* items = new QActionGroup(this);
    auto item = [&](const char* name, const QString& title, QWidget* tab,
                    void (UtilityViewController::*show)()) {
        // Constructing the action with the group as parent also adds it there, so the group's size
        // below is already this item's number: 1 for the first.
        auto* action = new QAction(title, items);
        action->setObjectName(QLatin1String(name));
        action->setCheckable(true);
        toolBar_->addAction(action);
        // Alt+1, Alt+2, ... and Tab reach the items as well as the pointer.
        makePaneItemReachable(toolBar_, action, int(items->actions().size()), title);
        connect(action, &QAction::triggered, view_, show);
        // The item of the tab shown stays marked, however the tab was chosen.
        connect(view_->mainTabView(), &QTabWidget::currentChanged, action,
                [this, action, tab] { action->setChecked(view_->mainTabView()->currentWidget() == tab); });
        return action;
    };
    restoreToolbarItem_ = item("restoreToolbarItem", QStringLiteral("Restore"), view_->firstTabItem(),
                               &UtilityViewController::btnRestoreClick);
    snapShotToolbarItem_ = item("snapShotToolbarItem", QStringLiteral("Snapshots"), view_->secondTabItem(),
                                &UtilityViewController::btnSnapshotClick);
    logToolbarItem_ = item("logToolbarItem", QStringLiteral("Logs"), view_->thirdTabItem(),
                           &UtilityViewController::btnLogsClick);
    // The marks otherwise move only on a tab change, so the first one is set by hand.
    restoreToolbarItem_->setChecked(true);
    addPaneCycleKeys(window, [this](int step) {
        // Listed in tab order, because the current tab's index picks the place. Adding the size
        // keeps a step back from going negative: from 0 by -1, (0 - 1 + 3) % 3 gives 2, Logs.
        const QList<QAction*> all{restoreToolbarItem_, snapShotToolbarItem_, logToolbarItem_};
        const qsizetype at = view_->mainTabView()->currentIndex();
        all.at((at + step + all.size()) % all.size())->trigger();
    });
    setWindow(window);
    fitToScreen(window, QSize(680, 420));
}

void UtilityWindowController::showWindow() {
    // Later calls leave the window where the user moved it.
    if (!shown_ && window()) {
        shown_ = true;
        center();
    }
    WindowController::showWindow();
}

}  // namespace mk
