#pragma once
#include "platform/Presenter.h"

namespace mk {

// Presenter of the desktop app: QMessageBox for alerts and sheets (a sheet is
// a window-modal box over its window), QFileDialog for folders.
class QtPresenter : public Presenter {
  public:
    AlertAnswer runModal(const Alert& alert) override;
    void beginSheet(const Alert& alert, QObject* window, std::function<void(AlertAnswer)> done) override;
    std::optional<QString> chooseFolder(const QString& title, const QString& startDir) override;
};

}  // namespace mk
