/*
 * Centres a window, frame included, in the part of its screen that panels leave free.
 */
#include "platform/widgets/WindowController.h"

#include <QGuiApplication>
#include <QScreen>

namespace mk {

void WindowController::center() {
    if (!window_) return;
    const QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame = window_->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    // move() places the frame, not the content, hence the frame's corner.
    window_->move(frame.topLeft());
    keepOnScreen(window_);
}

}  // namespace mk
