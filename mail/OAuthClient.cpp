/*
 * Puts together the OAuth client from build and settings, and talks to the token and revocation
 * endpoints. A token request adds the client's credentials to the caller's form, posts it, and
 * turns whatever comes back into one TokenAnswer, so callers see no HTTP or JSON. Importing a
 * client file writes the two settings that are read again when the build carries no client id.
 */
#include "mail/OAuthClient.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "core/Names.h"
#include "core/SettingsStore.h"
#include "mail/Http.h"
#include "platform/Log.h"

namespace mk::mail::oauth {

namespace {

// Answers of the token endpoint are small; anything larger is not one.
constexpr qint64 kMaxAnswer = 64 * 1024;
constexpr int kTransferTimeoutMs = 30000;

// QUrl gives an IPv6 host without its brackets, so "::1" is compared bare.
bool isLoopback(const QUrl& url) {
    const QString host = url.host();
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") ||
           host == QLatin1String("::1");
}

// Empty in a build without the macro, which sends client() to the settings.
QString builtInId() {
#ifdef MORROWKEEP_OAUTH_CLIENT_ID
    return QString::fromUtf8(MORROWKEEP_OAUTH_CLIENT_ID);
#else
    return {};
#endif
}

QString builtInSecret() {
#ifdef MORROWKEEP_OAUTH_CLIENT_SECRET
    return QString::fromUtf8(MORROWKEEP_OAUTH_CLIENT_SECRET);
#else
    return {};
#endif
}

// Keys and values are escaped one by one, so the only bare '&' and '=' are separators. A code
// "4/a+b" goes out as "4%2Fa%2Bb"; a bare '+' would be read as a space.
QByteArray encodedForm(const Form& form) {
    QByteArray body;
    for (const auto& [key, value] : form) {
        if (!body.isEmpty()) body += '&';
        body += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

// The kind starts as Failed, and only a usable 200 or an invalid_grant changes it. Status 0 stands
// for a request that got no HTTP answer.
TokenAnswer readAnswer(const http::Answer& reply) {
    TokenAnswer answer;
    const int status = reply.status;
    // A body that is not a JSON object gives an empty one here, so every field below reads as
    // missing: a 200 with an HTML page ends as "no access token".
    const QJsonObject json = QJsonDocument::fromJson(reply.body).object();
    if (status == 200) {
        answer.tokens.access = json.value(QLatin1String("access_token")).toString();
        answer.tokens.refresh = json.value(QLatin1String("refresh_token")).toString();
        // A missing or non-numeric lifetime counts as one hour. The expiry runs from the moment
        // the answer is read, in UTC.
        const int lifetime = json.value(QLatin1String("expires_in")).toInt(3600);
        answer.tokens.expiry = QDateTime::currentDateTimeUtc().addSecs(lifetime);
        if (answer.tokens.access.isEmpty()) {
            answer.error = QStringLiteral("The sign-in server's answer holds no access token.");
            return answer;
        }
        answer.kind = TokenAnswer::Kind::Granted;
        return answer;
    }
    const QString code = json.value(QLatin1String("error")).toString();
    // Tested before the status is sorted, so a dead grant is reported as Refused under any status
    // but 200.
    if (code == QLatin1String("invalid_grant")) {
        answer.kind = TokenAnswer::Kind::Refused;
        answer.error = QStringLiteral("The sign-in is no longer valid (revoked or expired).");
        return answer;
    }
    // A 503 may pass; a 401 with invalid_client will not, since the same request would be refused
    // again.
    answer.passing = status == 0 || status >= 500;
    if (status == 0) {
        answer.error = QStringLiteral("The sign-in server could not be reached: %1").arg(reply.error);
        return answer;
    }
    // Only the error's code and description are quoted: they carry no token.
    const QString description = json.value(QLatin1String("error_description")).toString().left(300);
    // A 401 with only a code reads "(HTTP 401, invalid_client)". The last two texts go in through
    // one arg() call, so a "%3" inside the server's words is not taken for a place to fill.
    answer.error = QStringLiteral("The sign-in server refused the request (HTTP %1%2%3).")
                       .arg(status)
                       .arg(code.isEmpty() ? QString() : QStringLiteral(", ") + code.left(100),
                            description.isEmpty() ? QString() : QStringLiteral(": ") + description);
    return answer;
}

}  // namespace

Client client() {
    SettingsStore& settings = SettingsStore::standard();
    Client c;
    c.id = builtInId();
    c.secret = builtInSecret();
    // Id and secret are taken as a pair: a built-in id without a secret keeps the secret empty
    // rather than borrowing one that belongs to an imported id.
    if (c.id.isEmpty()) {
        c.id = settings.stringForKey(keys::OAuthClientID).trimmed();
        c.secret = settings.stringForKey(keys::OAuthClientSecret).trimmed();
    }
    c.authorizationUrl = QUrl(settings.stringForKey(keys::OAuthAuthorizationURL).trimmed());
    c.tokenUrl = QUrl(settings.stringForKey(keys::OAuthTokenURL).trimmed());
    c.revocationUrl = QUrl(settings.stringForKey(keys::OAuthRevocationURL).trimmed());
    return c;
}

QString unusableReason(const Client& c) {
    if (c.id.isEmpty())
        return QStringLiteral(
            "No OAuth client is set up for signing in with Google. Import the client file of a "
            "\"Desktop app\" from Google's console: morrowkeep --oauth-client FILE, or Preferences, "
            "Advanced, \"OAuth client...\".");
    // Tokens travel to these: over TLS, or not off this machine.
    for (const QUrl& url : {c.authorizationUrl, c.tokenUrl}) {
        // An endpoint left empty in the settings is not valid either, so it is reported here
        // before any request is tried.
        const bool ok = url.isValid() && (url.scheme() == QLatin1String("https") ||
                                          (url.scheme() == QLatin1String("http") && isLoopback(url)));
        if (!ok)
            return QStringLiteral("The OAuth endpoint \"%1\" cannot be used: it must be an https address.")
                .arg(url.toString());
    }
    return {};
}

// `error` must not be null: it is written without a check on each failure.
bool importClientFile(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parse{};
    // At most 64 KiB are read; the JSON of a longer file is cut short and normally fails to parse.
    // The parse result can wait until the fields are read, because a failed document only yields
    // empty values.
    const QJsonDocument document = QJsonDocument::fromJson(file.read(kMaxAnswer), &parse);
    // Only the "installed" object is looked at, so a client file of another kind leaves the id
    // empty and is refused.
    const QJsonObject installed = document.object().value(QLatin1String("installed")).toObject();
    const QString id = installed.value(QLatin1String("client_id")).toString().trimmed();
    const QString secret = installed.value(QLatin1String("client_secret")).toString().trimmed();
    if (parse.error != QJsonParseError::NoError || id.isEmpty()) {
        *error = QStringLiteral(
                     "%1 is not the client file of a \"Desktop app\" (Google's console: APIs & Services, "
                     "Credentials, OAuth client ID, Desktop app, Download JSON).")
                     .arg(path);
        return false;
    }
    SettingsStore& settings = SettingsStore::standard();
    settings.setString(keys::OAuthClientID, id);
    // Written even when empty, so a new id is never left beside the secret of an earlier import.
    settings.setString(keys::OAuthClientSecret, secret);
    mkLog(QStringLiteral("The OAuth client %1 was imported from %2").arg(id, path));
    return true;
}

// The form is taken by value because the client's fields are appended to it here; callers pass
// only the fields of their grant.
void requestTokens(const Client& c, Form form, QObject* context,
                   std::function<void(const TokenAnswer&)> done) {
    form.append({QStringLiteral("client_id"), c.id});
    // A client without a secret leaves the field out instead of sending it empty.
    if (!c.secret.isEmpty()) form.append({QStringLiteral("client_secret"), c.secret});
    http::postForm(c.tokenUrl, encodedForm(form), kMaxAnswer, kTransferTimeoutMs, context,
                   [done = std::move(done)](const http::Answer& reply) { done(readAnswer(reply)); });
}

void revoke(const Client& c, const QString& token) {
    // Without a revocation endpoint nothing is sent and nothing is logged.
    if (!c.revocationUrl.isValid() || c.revocationUrl.isEmpty()) return;
    // The application object is the context, so the outcome is still logged when whatever asked
    // for the revocation is gone.
    http::postForm(c.revocationUrl, encodedForm({{QStringLiteral("token"), token}}), kMaxAnswer,
                   kTransferTimeoutMs, QCoreApplication::instance(), [](const http::Answer& reply) {
                       if (reply.status != 200)
                           mkLog(QStringLiteral("The sign-in could not be revoked (%1)")
                                     .arg(reply.status == 0 ? reply.error
                                                            : QStringLiteral("HTTP %1").arg(reply.status)));
                   });
}

}  // namespace mk::mail::oauth
