#pragma once
#include <QSize>

class QWidget;

namespace mk {

// Keeps a top-level window within its screen's available area (the desktop
// less its panels), whatever the scale: a wanted size shrinks to what fits,
// the window's minimum never exceeds that room, and a frame that would stick
// out of the area is moved back in, title bar first.
void fitToScreen(QWidget* window, QSize wanted);
// Moves the window's frame back into the available area, if it is not.
void keepOnScreen(QWidget* window);

}  // namespace mk
