#include "preferences/PreferencesWindowController.h"

#include <QLabel>
#include <QMainWindow>
#include <QToolBar>

namespace mk {

PreferencesWindowController::PreferencesWindowController(QObject* parent) : WindowController(parent) {
    mainWindow_ = new QMainWindow;
    mainWindow_->setObjectName(QStringLiteral("PrefrenceWindow"));
    mainWindow_->setWindowTitle(QStringLiteral("Morrowkeep Preferences"));
    toolbar_ = mainWindow_->addToolBar(QStringLiteral("Preferences"));
    toolbar_->setObjectName(QStringLiteral("preferencesToolbar"));
    toolbar_->setMovable(false);
    auto* placeholder = new QLabel(QStringLiteral("Accounts"), mainWindow_);
    placeholder->setAlignment(Qt::AlignCenter);
    mainWindow_->setCentralWidget(placeholder);
    mainWindow_->resize(680, 468);
    setWindow(mainWindow_);
}

}  // namespace mk
