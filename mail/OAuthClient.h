#pragma once
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <utility>

// The OAuth 2.0 client Morrowkeep signs in to Google with, and the requests
// to its token endpoint. Main thread only.
namespace mk::mail::oauth {

// Full IMAP access: the only scope Gmail's IMAP accepts.
inline const QString kScope = QStringLiteral("https://mail.google.com/");

struct Client {
    QString id;
    QString secret;  // an installed app's secret is not confidential, but it is asked for
    QUrl authorizationUrl;
    QUrl tokenUrl;
    QUrl revocationUrl;
};

// The build's client when it was built with one (MORROWKEEP_OAUTH_CLIENT_ID),
// else the one imported into the settings ("OAuthClientID",
// "OAuthClientSecret"); the endpoints always from the settings, Google's by
// default.
Client client();

// Why no sign-in can start with `client`: no client id, or an endpoint that
// is neither https nor on this machine. Empty when it can.
QString unusableReason(const Client& client);

// Reads the client file Google's console gives for a "Desktop app" and
// stores its id and secret in the settings. False with the reason in
// `error` (nothing stored) when the file is not such a client.
bool importClientFile(const QString& path, QString* error);

struct Tokens {
    QString access;
    QString refresh;  // empty when the endpoint kept the one it had
    QDateTime expiry;
};

// A form's fields, in order, not encoded.
using Form = QList<std::pair<QString, QString>>;

struct TokenAnswer {
    enum class Kind {
        Granted,
        Refused,  // invalid_grant: the code or refresh token is no longer valid
        Failed,   // anything else: no answer, a refused client, an unreadable answer
    };
    Kind kind = Kind::Failed;
    Tokens tokens;
    QString error;  // a sentence for the user; never holds a token
    // Failed for a reason that may pass (no answer, the server's own fault);
    // otherwise the request itself was refused (the client, the form).
    bool passing = false;
};

// POSTs `form` (with the client's id and secret added) to the token
// endpoint; `done` runs once on the main thread, unless `context` is gone.
void requestTokens(const Client& client, Form form, QObject* context,
                   std::function<void(const TokenAnswer&)> done);

// Asks the provider to revoke `token`; the answer is only logged.
void revoke(const Client& client, const QString& token);

}  // namespace mk::mail::oauth
