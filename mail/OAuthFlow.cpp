/*
 * Runs one browser sign-in: the OAuth authorization code flow with PKCE and a redirect to a
 * listener on this machine. Starting it opens the listener, makes the secrets, arms the timer and
 * asks for the browser; the redirect then comes in as an HTTP request whose code is exchanged for
 * tokens. The verifier, state and redirect address are kept between the two halves, as the second
 * must match the first. Every outcome, good or bad, goes through finish(), which lets only the
 * first one out.
 */
#include "mail/OAuthFlow.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QUrlQuery>

#include "mail/Http.h"

namespace mk::mail::oauth {

namespace {

constexpr qsizetype kMaxRequest = 16 * 1024;
// The URL-safe alphabet without '=' is what PKCE prescribes for the challenge.
const QByteArray::Base64Options kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// `bytes` must be a multiple of 4: whole 32-bit words are filled, and a remainder would stay
// uninitialized. 64 bytes become 86 characters, within the 43 to 128 that PKCE allows a verifier.
QByteArray randomToken(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(raw.data()), bytes / 4);
    return raw.toBase64(kBase64Url);
}

QByteArray answer(const QByteArray& status, const QString& text) {
    const QByteArray page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Morrowkeep</title>"
        "</head><body><p>" +
        text.toHtmlEscaped().toUtf8() + "</p></body></html>\n";
    // The length is that of the UTF-8 bytes, not of the characters in `text`.
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
           "Connection: close\r\nContent-Length: " +
           QByteArray::number(page.size()) + "\r\n\r\n" + page;
}

}  // namespace

// The hash is taken over the verifier's base64 text, not its raw bytes, because that text is what
// the token request sends for the server to hash and compare.
QByteArray codeChallenge(const QByteArray& verifier) {
    return QCryptographicHash::hash(verifier, QCryptographicHash::Sha256).toBase64(kBase64Url);
}

SignInFlow::SignInFlow(Client client, QObject* parent) : QObject(parent), client_(std::move(client)) {
    timeout_.setSingleShot(true);
    connect(&timeout_, &QTimer::timeout, this, [this] {
        // Divided as a floating-point number, so 90 seconds read as 1.5 minutes.
        fail(QStringLiteral("No answer came from the browser within %1 minutes; the sign-in was given up.")
                 .arg(timeoutSeconds_ / 60.0));
    });
}

SignInFlow::~SignInFlow() = default;

// On false, `error` holds the reason, no timer runs and no browser was asked for. `error` must not
// be null.
bool SignInFlow::start(const QString& address, QString* error) {
    if (const QString reason = unusableReason(client_); !reason.isEmpty()) {
        *error = reason;
        return false;
    }
    quint16 port = 0;
    QString why;
    // The listener comes before the URL, since its port is part of the redirect address.
    listener_ = http::listenLoopback(
        this, kMaxRequest, [this](const QByteArray& head, bool tooLarge) { return respond(head, tooLarge); },
        &port, &why);
    if (!listener_) {
        *error = QStringLiteral("The sign-in cannot listen for the browser's answer: %1").arg(why);
        return false;
    }
    verifier_ = randomToken(64);
    state_ = randomToken(32);
    // Kept as a member because the token request must repeat exactly the address given here.
    redirectUri_ = QStringLiteral("http://127.0.0.1:%1/").arg(port);

    // Encoded by hand: QUrlQuery leaves '+' alone, which the server reads as a space.
    const QList<std::pair<const char*, QString>> items{
        {"response_type", QStringLiteral("code")},
        {"client_id", client_.id},
        {"redirect_uri", redirectUri_},
        {"scope", kScope},
        {"state", QString::fromLatin1(state_)},
        {"code_challenge", QString::fromLatin1(codeChallenge(verifier_))},
        {"code_challenge_method", QStringLiteral("S256")},
        {"login_hint", address},
        // A refresh token is what lets later runs sign in without the browser.
        {"access_type", QStringLiteral("offline")},
        {"prompt", QStringLiteral("consent")},
    };
    QUrl url = client_.authorizationUrl;
    // A query already in the configured endpoint is kept, and the sign-in's fields follow it.
    QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    for (const auto& [key, value] : items) {
        if (!query.isEmpty()) query += '&';
        query += QByteArray(key) + '=' + QUrl::toPercentEncoding(value);
    }
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    // The timer runs before the signal goes out, since a directly connected slot does its work
    // inside the emit.
    timeout_.start(timeoutSeconds_ * 1000);
    emit openBrowser(url);
    return true;
}

QByteArray SignInFlow::respond(const QByteArray& request, bool tooLarge) {
    // A stopped listener lives on until its deferred deletion and may still call in; such a late
    // request gets nothing.
    if (done_ || !listener_) return {};
    // This answer and the 405 and 404 below leave the sign-in waiting: only a request to "/" with
    // a state can decide it.
    if (tooLarge)
        return answer("431 Request Header Fields Too Large", QStringLiteral("The request is too large."));
    // The request line looks like "GET /?state=...&code=... HTTP/1.1": three words, the second
    // being the target.
    const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
    if (words.size() != 3 || words.at(0) != "GET") {
        return answer("405 Method Not Allowed", QStringLiteral("Only the sign-in's answer is taken here."));
    }
    const QUrl target(QString::fromLatin1(words.at(1)), QUrl::StrictMode);
    const QUrlQuery query(target);
    // Anything else a browser asks for (an icon ...) is not the answer.
    if (target.path() != QLatin1String("/") || !query.hasQueryItem(QStringLiteral("state"))) {
        return answer("404 Not Found", QStringLiteral("Nothing here."));
    }
    const QByteArray state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded).toLatin1();
    // Checked before the error and the code are read, so an answer from elsewhere can neither deny
    // the sign-in nor slip in its own code.
    if (state != state_) {
        fail(
            QStringLiteral("The browser's answer was refused: its state does not match this sign-in. "
                           "Nothing was signed in."));
        return answer(
            "400 Bad Request",
            QStringLiteral("This answer does not belong to Morrowkeep's sign-in and was refused. You "
                           "can close this tab."));
    }
    if (query.hasQueryItem(QStringLiteral("error"))) {
        const QString why = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded).left(100);
        // The listener is only marked for deletion by this, so the page returned next can still be
        // handed to it.
        fail(QStringLiteral("Google did not grant access (%1).").arg(why));
        return answer("200 OK", QStringLiteral("The sign-in was not completed. You can close this tab."));
    }
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (code.isEmpty()) {
        fail(QStringLiteral("The browser's answer held no authorization code."));
        return answer("400 Bad Request", QStringLiteral("The answer holds no code. You can close this tab."));
    }
    // The one redirect was taken: nothing more is listened for.
    stopListening();
    // The browser's time limit must not end the exchange that follows; that has the transfer
    // timeout of the token request.
    timeout_.stop();
    const Form form{{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                    {QStringLiteral("code"), code},
                    {QStringLiteral("redirect_uri"), redirectUri_},
                    {QStringLiteral("code_verifier"), QString::fromLatin1(verifier_)}};
    requestTokens(client_, form, this, [this](const TokenAnswer& a) {
        // The access token is given up here too: fail() reports a fresh answer without any tokens.
        if (a.kind == TokenAnswer::Kind::Granted && a.tokens.refresh.isEmpty()) {
            fail(QStringLiteral(
                "Google granted access without a refresh token; later runs could not sign in."));
            return;
        }
        // Refused and Failed answers pass through unchanged, so the receiver has to look at the
        // kind.
        finish(a);
    });
    return answer("200 OK", QStringLiteral("Morrowkeep is signed in. You can close this tab."));
}

void SignInFlow::stopListening() {
    // Later: this may run inside one of the listener's own callbacks.
    if (listener_) listener_->deleteLater();
    // Cleared at once, although the object goes later: respond() takes the null as the sign that
    // listening is over.
    listener_ = nullptr;
}

// The kind stays Failed and `passing` false, so failures found here do not look like ones that may
// pass.
void SignInFlow::fail(const QString& error) {
    TokenAnswer a;
    a.error = error;
    finish(a);
}

void SignInFlow::finish(const TokenAnswer& result) {
    if (done_) return;
    // Set before the signal, so a slot that causes another outcome cannot make it go out twice.
    done_ = true;
    timeout_.stop();
    stopListening();
    emit finished(result);
}

}  // namespace mk::mail::oauth
