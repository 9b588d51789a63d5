/*
 * Stands in for a user interface when there is none: alerts become terminal lines and questions
 * get the cancelling answer. It is the presenter in force until setPresenter installs another.
 */
#include "platform/ConsolePresenter.h"

#include <QTimer>

#include "platform/CommandOutput.h"

namespace mk {

namespace {
ConsolePresenter g_console;
Presenter* g_presenter = &g_console;

// An alert's title belongs to its window ("Alert", "Login error"); the
// terminal gets its text, as a result when it is good news, else as an error.
void print(const Alert& alert) {
    const QString text = alert.informativeText.isEmpty() ? alert.messageText : alert.informativeText;
    if (alert.style == AlertStyle::Informational)
        command_output::printLine(text);
    else
        command_output::printError(text);
}
}  // namespace

Presenter& presenter() { return *g_presenter; }
// Null brings the console presenter back. The pointer is not owned, so a presenter must be
// replaced here before it is destroyed.
void setPresenter(Presenter* p) { g_presenter = p ? p : &g_console; }

AlertAnswer ConsolePresenter::cancelAnswer(const Alert& alert) {
    // indexOf gives -1 without a Cancel button, which then selects the first. With the buttons OK
    // and Cancel the answer is kAlertFirstButtonReturn + 1.
    const int cancel = int(alert.buttons.indexOf(QStringLiteral("Cancel")));
    return {kAlertFirstButtonReturn + (cancel >= 0 ? cancel : 0), false};
}

AlertAnswer ConsolePresenter::runModal(const Alert& alert) {
    print(alert);
    return cancelAnswer(alert);
}

void ConsolePresenter::beginSheet(const Alert& alert, QObject* window,
                                  std::function<void(AlertAnswer)> done) {
    print(alert);
    const AlertAnswer answer = cancelAnswer(alert);
    QPointer<QObject> guard(window);
    // A null guard alone can't tell a window destroyed meanwhile, whose callback must be dropped,
    // from a call that never had one, whose callback must still run.
    const bool hadWindow = window != nullptr;
    // The answer comes from the event loop, so done never runs before beginSheet has returned.
    QTimer::singleShot(0, [guard, hadWindow, answer, done = std::move(done)] {
        if (hadWindow && !guard) return;
        if (done) done(answer);
    });
}

std::optional<QString> ConsolePresenter::chooseFolder(const QString& title, const QString&) {
    command_output::printError(
        title + QStringLiteral(
                    ": no folder can be chosen without a window; use morrowkeep --set-backup-folder PATH"));
    return std::nullopt;
}

}  // namespace mk
