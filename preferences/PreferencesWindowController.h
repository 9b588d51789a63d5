#pragma once
#include "platform/widgets/WindowController.h"

class QMainWindow;
class QToolBar;

namespace mk {

// The tabbed preferences window ("PrefrenceWindow"). Its panes are made the
// first time their tab is chosen.
class PreferencesWindowController : public WindowController {
    Q_OBJECT
public:
    explicit PreferencesWindowController(QObject* parent = nullptr);

    QToolBar* preferencesToolbar() const { return toolbar_; }

private:
    QMainWindow* mainWindow_ = nullptr;
    QToolBar* toolbar_ = nullptr;
};

}  // namespace mk
