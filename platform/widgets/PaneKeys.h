#pragma once
#include <QString>
#include <functional>

class QAction;
class QToolBar;
class QWidget;

namespace mk {

// The keys that choose a window's panes (or tabs): Ctrl+Tab and Ctrl+PgDown
// the next one, Ctrl+Shift+Tab and Ctrl+PgUp the previous one, each going
// round; `go` gets +1 or -1.
void addPaneCycleKeys(QWidget* window, std::function<void(int step)> go);

// Alt+`number` for a pane's toolbar item (named in its tooltip), and a button
// that Tab reaches and a screen reader names.
void makePaneItemReachable(QToolBar* toolbar, QAction* item, int number, const QString& title);

}  // namespace mk
