#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace mk {

// Answer codes of an alert: the first button answers 1000, the next 1001, ...
inline constexpr int kAlertFirstButtonReturn = 1000;

enum class AlertStyle { Warning = 0, Informational = 1, Critical = 2 };

struct Alert {
    QString messageText;
    QString informativeText;
    QStringList buttons{QStringLiteral("OK")};
    AlertStyle style = AlertStyle::Warning;
    bool showsSuppressionButton = false;
};

struct AlertAnswer {
    int response = kAlertFirstButtonReturn;
    bool suppressionChecked = false;
};

// Everything the engine asks or tells the user goes through this interface,
// so the engine never opens a dialog itself: the desktop app shows Qt dialogs,
// headless runs print to the terminal, and tests answer from a script.
class Presenter {
  public:
    virtual ~Presenter() = default;

    // Blocks until answered.
    virtual AlertAnswer runModal(const Alert& alert) = 0;

    // A sheet over `window` (any QWidget-backed object, may be null): returns
    // at once; `done` runs later on the main thread unless `window` is gone.
    virtual void beginSheet(const Alert& alert, QObject* window, std::function<void(AlertAnswer)> done) = 0;

    // Asks for a folder; nothing when the user cancels.
    virtual std::optional<QString> chooseFolder(const QString& title, const QString& startDir) = 0;
};

// The process-wide presenter. Defaults to the console one until the app
// installs another; the caller keeps ownership of what it installs.
Presenter& presenter();
void setPresenter(Presenter* presenter);

}  // namespace mk
