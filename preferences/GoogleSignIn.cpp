/*
 * Runs a Google sign-in through the browser and hands the granted tokens to the account check, and
 * lets the user import an OAuth client file. Each attempt gets its own flow object, which asks for
 * the browser and reports its end by signals. From a successful start until that end, flow_ is set
 * and marks the sign-in as waiting. Both classes show their messages on the presenter they were
 * given, or on the process-wide one when it is null.
 */
#include "preferences/GoogleSignIn.h"

#include <QFileDialog>
#include <QPushButton>

#include "mail/AccountCheck.h"
#include "platform/CredentialStore.h"
#include "platform/Log.h"
#include "platform/Presenter.h"
#include "platform/widgets/Desktop.h"

namespace mk {

GoogleSignIn::GoogleSignIn(mail::AccountCheck& check, Presenter* presenter, QWidget* parent)
    : QObject(parent), check_(check), presenter_(presenter) {
    browser_ = [this](const QUrl& url) {
        openUrlOrTell(url, QStringLiteral("Google's sign-in page"),
                      presenter_ ? *presenter_ : mk::presenter());
    };
}

void GoogleSignIn::tell(const QString& text) {
    const Alert alert{
        QStringLiteral("Sign in with Google"), text, {QStringLiteral("OK")}, AlertStyle::Warning, false};
    (presenter_ ? *presenter_ : mk::presenter()).beginSheet(alert, parent(), {});
}

bool GoogleSignIn::start(const QString& address) {
    // A second call while one sign-in waits is refused without a message, and the waiting one goes
    // on undisturbed.
    if (flow_) return false;
    // The refresh token could not be kept: say so before the browser is involved.
    if (const CredentialStore::Status secrets = CredentialStore::availability(); !secrets) {
        tell(secrets.error + QStringLiteral(" The account was not added."));
        return false;
    }
    auto* flow = new mail::oauth::SignInFlow(mail::oauth::client(), this);
    // browser_ is looked up when the signal comes, so an opener set after this point is still the
    // one used.
    connect(flow, &mail::oauth::SignInFlow::openBrowser, this, [this](const QUrl& url) { browser_(url); });
    connect(
        flow, &mail::oauth::SignInFlow::finished, this,
        [this, flow, address](const mail::oauth::TokenAnswer& answer) {
            // The flow is still emitting this signal, so it is deleted later, from the event loop.
            // flow_ is cleared at once, so a listener of waitingChanged(false) can already start
            // another sign-in.
            flow->deleteLater();
            flow_ = nullptr;
            emit waitingChanged(false);
            if (answer.kind != mail::oauth::TokenAnswer::Kind::Granted) {
                mkLog(QStringLiteral("The sign-in of %1 with Google failed: %2").arg(address, answer.error));
                tell(answer.error);
                return;
            }
            check_.addGoogleAccount(address, answer.tokens);
        });
    flow_ = flow;
    QString error;
    if (!flow->start(address, &error)) {
        // Deleting the flow also clears flow_, a QPointer, so isWaiting() is false again.
        // waitingChanged(true) has not been sent yet, so there is nothing to take back.
        delete flow;
        tell(error);
        return false;
    }
    emit waitingChanged(true);
    return true;
}

OAuthClientButton::OAuthClientButton(Presenter* presenter, QWidget* parent)
    : QObject(parent),
      presenter_(presenter),
      button_(new QPushButton(QStringLiteral("OAuth client..."), parent)) {
    button_->setObjectName(QStringLiteral("btnOAuthClient"));
    button_->setToolTip(
        QStringLiteral("Import the client file of a Google \"Desktop app\" for signing in with Google"));
    chooser_ = [parent] {
        return QFileDialog::getOpenFileName(parent, QStringLiteral("OAuth client file"), QString(),
                                            QStringLiteral("Client files (*.json);;All files (*)"));
    };
    connect(button_, &QPushButton::clicked, this, &OAuthClientButton::choose);
}

void OAuthClientButton::choose() {
    const QString path = chooser_();
    // An empty path means the file dialog was cancelled; nothing is imported and nothing is said.
    if (path.isEmpty()) return;
    QString error;
    const bool ok = mail::oauth::importClientFile(path, &error);
    const Alert alert{QStringLiteral("OAuth client"),
                      ok ? QStringLiteral("Sign in with Google now uses the client of %1.").arg(path) : error,
                      {QStringLiteral("OK")},
                      ok ? AlertStyle::Informational : AlertStyle::Warning,
                      false};
    (presenter_ ? *presenter_ : mk::presenter()).runModal(alert);
}

}  // namespace mk
