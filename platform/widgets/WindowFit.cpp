#include "platform/widgets/WindowFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace mk {

namespace {

QRect availableArea(const QWidget* window) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// The frame's extra width and height; nothing before the window is first shown.
QSize frameExtra(const QWidget* window) { return window->frameGeometry().size() - window->geometry().size(); }

}  // namespace

void fitToScreen(QWidget* window, QSize wanted) {
    const QRect area = availableArea(window);
    if (area.isEmpty()) {
        window->resize(wanted);
        return;
    }
    const QSize room = area.size() - frameExtra(window);
    // A layout asks for no more than the room; what does not fit scrolls or shrinks.
    window->setMinimumSize(window->minimumSizeHint().boundedTo(room).expandedTo(QSize(0, 0)));
    window->resize(wanted.boundedTo(room));
    keepOnScreen(window);
}

void keepOnScreen(QWidget* window) {
    const QRect area = availableArea(window);
    if (area.isEmpty()) return;
    QRect frame = window->frameGeometry();
    // The right and bottom edges first, so the left and top ones win when the frame is larger.
    if (frame.right() > area.right()) frame.moveRight(area.right());
    if (frame.bottom() > area.bottom()) frame.moveBottom(area.bottom());
    if (frame.left() < area.left()) frame.moveLeft(area.left());
    if (frame.top() < area.top()) frame.moveTop(area.top());
    if (frame.topLeft() != window->frameGeometry().topLeft()) window->move(frame.topLeft());
}

}  // namespace mk
