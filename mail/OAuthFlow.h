#pragma once
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include "mail/OAuthClient.h"

namespace mk::mail::oauth {

// The sign-in of an installed application (RFC 8252): the authorization
// code flow with PKCE (S256) and a random `state`, its answer taken by a
// one-shot listener on 127.0.0.1 at a free port. The listener answers the
// one redirect with a short page and closes; a redirect whose state is not
// this sign-in's ends the sign-in refused. Main thread only.
class SignInFlow : public QObject {
    Q_OBJECT
  public:
    explicit SignInFlow(Client client, QObject* parent = nullptr);
    ~SignInFlow() override;

    // How long the listener waits for the browser (five minutes by default).
    void setTimeout(int seconds) { timeoutSeconds_ = seconds; }

    // Starts listening and emits openBrowser() with the consent page's
    // address. False with `error` when no sign-in can start (no client, no
    // free port); nothing is emitted then.
    bool start(const QString& address, QString* error);

  signals:
    void openBrowser(const QUrl& url);
    // Once: Granted with the tokens, or why not.
    void finished(const mk::mail::oauth::TokenAnswer& answer);

  private:
    // The page that answers one request to the listener (empty: none).
    QByteArray respond(const QByteArray& request, bool tooLarge);
    void stopListening();
    void finish(const TokenAnswer& answer);
    void fail(const QString& error);

    Client client_;
    QObject* listener_ = nullptr;  // from http::listenLoopback
    QTimer timeout_;
    int timeoutSeconds_ = 300;
    QByteArray verifier_;
    QByteArray state_;
    QString redirectUri_;
    bool done_ = false;
};

// RFC 7636 S256: base64url(SHA-256(verifier)) without padding.
QByteArray codeChallenge(const QByteArray& verifier);

}  // namespace mk::mail::oauth
