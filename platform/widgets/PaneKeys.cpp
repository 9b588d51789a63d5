/*
 * Binds window-wide shortcuts that step through panes, and gives a pane's toolbar button a number
 * key, keyboard focus and a spoken name. The functions share no state, and the switching itself,
 * wrap-around included, is left to the callback.
 */
#include "platform/widgets/PaneKeys.h"

#include <QAction>
#include <QKeySequence>
#include <QShortcut>
#include <QToolBar>

namespace mk {

void addPaneCycleKeys(QWidget* window, std::function<void(int step)> go) {
    const QList<std::pair<QKeySequence, int>> keys{
        {QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
        // X11 sends Shift+Tab as Backtab; both spellings are bound.
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1}};
    for (const auto& [sequence, step] : keys)
        QObject::connect(new QShortcut(sequence, window), &QShortcut::activated, window,
                         [go, step = step] { go(step); });
}

void makePaneItemReachable(QToolBar* toolbar, QAction* item, int number, const QString& title) {
    // Only a single digit maps to a key: 3 gives Alt+3, while 10 would run past Key_9, so that
    // pane keeps its shortcut and tooltip unchanged.
    if (number >= 1 && number <= 9) {
        item->setShortcut(QKeySequence(Qt::ALT | Qt::Key(Qt::Key_0 + number)));
        item->setToolTip(
            QStringLiteral("%1 (%2)").arg(title, item->shortcut().toString(QKeySequence::NativeText)));
    }
    // Null unless the action has already been added to this toolbar.
    if (QWidget* button = toolbar->widgetForAction(item)) {
        button->setFocusPolicy(Qt::TabFocus);
        button->setAccessibleName(title);
    }
}

}  // namespace mk
