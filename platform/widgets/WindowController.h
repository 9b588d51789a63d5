#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "platform/widgets/WindowFit.h"

namespace mk {

// A controller that owns one top-level window. Made once by the interface
// factory and kept for the life of the process; closing the window hides it.
class WindowController : public QObject {
    Q_OBJECT
  public:
    explicit WindowController(QObject* parent = nullptr) : QObject(parent) {}
    ~WindowController() override { delete window_; }

    QWidget* window() const { return window_; }

    virtual void showWindow() {
        if (!window_) return;
        // A minimised window is shown and raised in vain until it is restored.
        window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
        window_->show();
        // Now that its frame is known: within the screen, title bar included.
        fitToScreen(window_, window_->size());
        window_->raise();
        window_->activateWindow();
    }

    // Centres the window in its screen's available area, within it however large.
    void center();

  protected:
    void setWindow(QWidget* window) { window_ = window; }

  private:
    QPointer<QWidget> window_;
};

}  // namespace mk
