/*
 * Turns a failed Gmail sign-in into what the user is told. classify() maps the phrase found in the
 * server's answer to a Decision, built by one of two helpers that differ in the alert and in
 * whether the account is marked as failed. When it returns an empty Decision, failureCause()
 * supplies a plain sentence instead.
 */
#include "mail/SignInCheck.h"

#include <QRegularExpression>

#include "core/AppSettings.h"

namespace mk::mail::sign_in {

namespace {

// Ends in a blank because the article's address is appended directly.
const QString kBrowserPhrase = QStringLiteral("Please log in via your web browser: ");

// The browser refusal counts only when it points at the sign-in article we
// know: the phrase and the address together.
QString browserSignInText() { return kBrowserPhrase + app_settings::signInArticle().toString(); }

// Leaves setsStatusFalse and addsAccount false; a case that needs them sets them on the result.
Decision loginError(Refusal refusal, const QString& tail) {
    Decision d;
    d.refusal = refusal;
    d.message = kPrefix + tail;
    d.alert = AlertKind::LoginError;
    return d;
}

// Both refusals that need a change in the Google account point at the
// app-password page: password sign-in without one ended in 2022.
Decision withChangeSetting(Refusal refusal, const QString& tail) {
    Decision d;
    d.refusal = refusal;
    d.message = kPrefix + tail;
    d.alert = AlertKind::LoginErrorWithChangeSetting;
    d.setsStatusFalse = true;
    d.changeSettingPage = app_settings::appPasswordPage();
    return d;
}

}  // namespace

Decision classify(const ImapError& error) {
    if (!error || error.code == ImapErrorCode::Cancelled) return {};
    const QString& text = error.serverResponse;
    // Bytes that were not UTF-8 arrive as replacement characters: such an
    // answer is not read as any wording.
    if (text.isEmpty() || text.contains(QChar::ReplacementCharacter)) return {};
    switch (serverPhraseOf(text)) {
        case ServerPhrase::BrowserSignIn:
            // The phrase with another address gives an empty Decision, so no message repeats an
            // address that is not ours.
            if (!text.contains(browserSignInText())) return {};
            return withChangeSetting(
                Refusal::BrowserSignIn,
                QStringLiteral("Error response: ") + browserSignInText() + QStringLiteral(" (Failure)"));
        case ServerPhrase::InvalidCredentials:
            return loginError(Refusal::InvalidCredentials,
                              QStringLiteral("Error Response: Invalid credentials (Failure)"));
        case ServerPhrase::EmptyUsernameOrPassword:
            return loginError(Refusal::EmptyUsernameOrPassword,
                              QStringLiteral("Error Response: Empty username or password"));
        case ServerPhrase::LookupFailed:
            return loginError(Refusal::LookupFailed,
                              QStringLiteral("Error Response: Invalid credentials (Failure)"));
        case ServerPhrase::ImapNotEnabled: {
            // Starts as a plain login error, so the alert has no settings button, then adds the
            // two flags that list the account with a false status.
            Decision d = loginError(
                Refusal::ImapNotEnabled,
                QStringLiteral("Error Response:Your account is not enabled for IMAP use.Please visit your "
                               "Gmail settings page and enable your account for IMAP access."));
            d.setsStatusFalse = true;
            d.addsAccount = true;
            return d;
        }
        case ServerPhrase::AppPasswordRequired:
            return withChangeSetting(
                Refusal::AppPasswordRequired,
                QStringLiteral("Error Response: Application-specific password required"));
        default:
            return {};
    }
}

QString failureCause(const ImapError& error) {
    // The server's words are used only for authentication and protocol errors; with other codes
    // they need not be about the sign-in, and the session's own text is returned.
    const QString said = error.serverResponse.trimmed();
    if (!said.isEmpty() && !said.contains(QChar::ReplacementCharacter) &&
        (error.code == ImapErrorCode::Authentication || error.code == ImapErrorCode::Protocol))
        return QStringLiteral("the server refused the sign-in: %1").arg(said);
    return error.text;
}

bool isEmailIdValid(const QString& address) {
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("^.+@([A-Za-z0-9-]+\\.)+[A-Za-z]{2}[A-Za-z]*$")));
    return pattern.match(address).hasMatch();
}

}  // namespace mk::mail::sign_in
