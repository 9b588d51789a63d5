#include "utility/UtilityWindowController.h"

#include <QLabel>
#include <QMainWindow>

namespace mk {

UtilityWindowController::UtilityWindowController(QObject* parent) : WindowController(parent) {
    auto* window = new QMainWindow;
    window->setObjectName(QStringLiteral("UtilityWindowConrtoller"));
    window->setWindowTitle(QStringLiteral("Morrowkeep Utility"));
    auto* placeholder = new QLabel(QStringLiteral("Snapshot, restore and transaction log"), window);
    placeholder->setAlignment(Qt::AlignCenter);
    window->setCentralWidget(placeholder);
    window->resize(680, 480);
    setWindow(window);
}

}  // namespace mk
