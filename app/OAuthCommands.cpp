#include "app/OAuthCommands.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <optional>

#include "app/AddAccountCommand.h"
#include "mail/AccountCheck.h"
#include "mail/OAuthFlow.h"
#include "mail/SignInCheck.h"
#include "platform/CommandOutput.h"
#include "platform/CredentialStore.h"
#include "platform/Log.h"

namespace mk {

namespace {

namespace out = command_output;

// The desktop's browser, when there is a desktop; without one the printed
// address is all there is.
void openInBrowser(const QUrl& url) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return;
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!opener.isEmpty()) QProcess::startDetached(opener, {url.toString(QUrl::FullyEncoded)});
}

}  // namespace

int addGoogleAccountCommand(const QString& address) {
    if (!mail::sign_in::isEmailIdValid(address)) {
        out::printError(QStringLiteral("%1 is not an email address").arg(address));
        return 1;
    }
    // The refresh token could not be kept: say so before the browser is involved.
    if (const CredentialStore::Status secrets = CredentialStore::availability(); !secrets) {
        out::printError(secrets.error + QStringLiteral(" The account was not added."));
        return 1;
    }
    mail::oauth::SignInFlow flow(mail::oauth::client());
    std::optional<mail::oauth::TokenAnswer> answer;
    QObject::connect(&flow, &mail::oauth::SignInFlow::openBrowser, [](const QUrl& url) {
        // A hint for whoever sits at the terminal, as the password prompt is.
        if (out::progressShown())
            writeToTerminal(QStringLiteral("Open this address in a browser and sign in with Google:\n"));
        // Alone on its line, so a script can find it.
        out::printLine(url.toString(QUrl::FullyEncoded));
        openInBrowser(url);
    });
    QObject::connect(&flow, &mail::oauth::SignInFlow::finished, [&](const mail::oauth::TokenAnswer& a) {
        answer = a;
        QCoreApplication::exit(0);
    });
    QString error;
    if (!flow.start(address, &error)) {
        out::printError(error);
        return 1;
    }
    if (!answer) QCoreApplication::exec();
    if (!answer || answer->kind != mail::oauth::TokenAnswer::Kind::Granted) {
        const QString why = answer ? answer->error : QStringLiteral("the sign-in ended without an answer");
        mkLog(QStringLiteral("The sign-in of %1 with Google failed: %2").arg(address, why));
        out::printError(why);
        return 1;
    }
    const mail::oauth::Tokens tokens = answer->tokens;
    return checkAndAddAccount(
        address, [&](mail::AccountCheck& check) { return check.addGoogleAccount(address, tokens); });
}

int oauthClientCommand(const QString& path) {
    QString error;
    if (!mail::oauth::importClientFile(path, &error)) {
        out::printError(error);
        return 1;
    }
    out::printLine(QStringLiteral("Signing in with Google now uses the OAuth client of %1").arg(path));
    return 0;
}

}  // namespace mk
