#include "app/AddAccountCommand.h"

#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <iostream>
#include <string>

#include "core/AppSettings.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "mail/AccountCheck.h"
#include "platform/CommandOutput.h"
#include "platform/ConsolePresenter.h"
#include "platform/Log.h"

namespace mk {

namespace {

// Turns terminal echo off for its lifetime (standard input only, and only
// when it is a terminal).
class NoEcho {
  public:
    NoEcho() {
        if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~NoEcho() {
        if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;
    bool active() const { return active_; }

  private:
    termios saved_{};
    bool active_ = false;
};

// The check's progress on the progress line; its refusals and failures come
// through the presenter as errors.
class TerminalCheckView : public mail::AccountCheckView {
  public:
    explicit TerminalCheckView(QString address) : address_(std::move(address)) {}
    void setChecking(bool running) override {
        if (running) progress_.show(QStringLiteral("Signing in as %1 ...").arg(address_));
    }

  private:
    QString address_;
    command_output::ProgressLine progress_;
};

// Once the account is added, the check's greeting (its one sheet) is left
// out: the command's own result line says so.
class CheckPresenter : public ConsolePresenter {
  public:
    bool added = false;
    void beginSheet(const Alert& alert, QObject* window, std::function<void(AlertAnswer)> done) override {
        if (added) {
            if (done) done(cancelAnswer(alert));
            return;
        }
        ConsolePresenter::beginSheet(alert, window, std::move(done));
    }
};

}  // namespace

std::optional<QString> readPasswordLine(const QString& prompt) {
    const bool interactive = ::isatty(STDIN_FILENO);
    if (interactive) writeToTerminal(prompt);
    std::string line;
    bool got = false;
    {
        NoEcho quiet;
        got = bool(std::getline(std::cin, line));
    }
    if (interactive) writeToTerminal(QStringLiteral("\n"));  // the Return the terminal did not echo
    if (!got && line.empty()) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return QString::fromStdString(line);
}

int addAccountCommand(const QString& address) {
    if (!mail::sign_in::isEmailIdValid(address)) {
        command_output::printError(QStringLiteral("%1 is not an email address").arg(address));
        return 1;
    }
    const std::optional<QString> password =
        readPasswordLine(QStringLiteral("App password for %1: ").arg(address));
    if (!password || password->isEmpty()) {
        command_output::printError(QStringLiteral("no password was given on standard input"));
        return 1;
    }

    return checkAndAddAccount(
        address, [&](mail::AccountCheck& check) { return check.addAccount(address, *password); });
}

int checkAndAddAccount(const QString& address, const std::function<bool(mail::AccountCheck&)>& begin) {
    CheckPresenter console;
    TerminalCheckView view(address);
    mail::AccountCheck check(view, &console);
    check.setHostName(app_settings::imapHost());
    check.reloadAccounts();

    int code = 1;
    bool ended = false, added = false, fetched = false;
    // Quitting is queued behind the alerts the check has handed to the main
    // loop, so every message is printed before the process exits.
    auto quitWhenDone = [&] {
        if (!ended || (added && !fetched)) return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
    };
    // Every refusal and failure reaches the terminal as the check's alert.
    QObject::connect(&check, &mail::AccountCheck::addEnded, [&](bool wasAdded, const QString&) {
        ended = true;
        added = wasAdded;
        console.added = wasAdded;
        code = wasAdded ? 0 : 1;
        quitWhenDone();
    });
    QObject::connect(&check, &mail::AccountCheck::folderListFetched, [&](const QString&, bool stored) {
        fetched = true;
        if (!stored)
            command_output::printError(QStringLiteral("the account's folder list could not be stored"));
        quitWhenDone();
    });
    if (!begin(check)) {
        // Refused before connecting; let the queued alert print.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
        QCoreApplication::exec();
        return 1;
    }
    QCoreApplication::exec();
    if (code == 0) command_output::printLine(QStringLiteral("%1 was added.").arg(address));
    return code;
}

}  // namespace mk
