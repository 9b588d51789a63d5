#pragma once
#include "platform/widgets/WindowController.h"

class QAction;
class QToolBar;

namespace mk {

class Presenter;
class UtilityViewController;

// The utility window ("UtilityWindowConrtoller"): a toolbar whose three items
// bring up the Restore, Snapshots and Logs tabs of its UtilityViewController.
// Opens centred the first time it is shown.
class UtilityWindowController : public WindowController {
    Q_OBJECT
  public:
    explicit UtilityWindowController(QObject* parent = nullptr, Presenter* presenter = nullptr);

    QToolBar* toolBar() const { return toolBar_; }
    QAction* restoreToolbarItem() const { return restoreToolbarItem_; }
    QAction* snapShotToolbarItem() const { return snapShotToolbarItem_; }
    QAction* logToolbarItem() const { return logToolbarItem_; }
    UtilityViewController* contentViewController() const { return view_; }

    void showWindow() override;

  private:
    QToolBar* toolBar_ = nullptr;
    QAction* restoreToolbarItem_ = nullptr;
    QAction* snapShotToolbarItem_ = nullptr;
    QAction* logToolbarItem_ = nullptr;
    UtilityViewController* view_ = nullptr;
    bool shown_ = false;
};

}  // namespace mk
