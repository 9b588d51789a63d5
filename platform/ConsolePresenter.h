#pragma once
#include "platform/Presenter.h"

namespace mk {

// Headless presenter: prints every alert to the terminal (by the rules of
// command_output: good news as a result, the rest as an error) and answers
// questions with "Cancel" (the first button when there is none), so that
// nothing unattended ever waits for a person or says yes by itself.
class ConsolePresenter : public Presenter {
  public:
    AlertAnswer runModal(const Alert& alert) override;
    void beginSheet(const Alert& alert, QObject* window, std::function<void(AlertAnswer)> done) override;
    std::optional<QString> chooseFolder(const QString& title, const QString& startDir) override;

    static AlertAnswer cancelAnswer(const Alert& alert);
};

}  // namespace mk
