#pragma once
#include <QString>
#include <QUrl>

#include "mail/ImapTypes.h"

// How a refused Gmail sign-in is worded for the user. Gmail explains a refusal
// only in the text of its NO answer (kept in the error as `serverResponse`);
// its response codes alone cannot tell these cases apart.
namespace mk::mail::sign_in {

// Every message starts with this (a line break, then one blank).
inline const QString kPrefix = QStringLiteral("Gmail does not allow to access your account.\n ");
inline const QString kLoginErrorTitle = QStringLiteral("Login error");
inline const QString kChangeSetting = QStringLiteral("Change Setting...");

// The server's phrases, in the order they are tested; the first match wins.
enum class Refusal {
    None,
    BrowserSignIn,            // "Please log in via your web browser: <sign-in article>"
    InvalidCredentials,       // "Invalid credentials"
    EmptyUsernameOrPassword,  // "Empty username or password"
    LookupFailed,             // "Lookup failed" (the host could not be found)
    ImapNotEnabled,           // "Your account is not enabled for IMAP use"
    AppPasswordRequired,      // "Application-specific password required" (2-Step Verification)
};

enum class AlertKind {
    None,
    // An application-modal warning with "OK" and "Change Setting...", the
    // second opening `changeSettingPage`.
    LoginErrorWithChangeSetting,
    // "Login error" with "OK" alone.
    LoginError,
};

struct Decision {
    Refusal refusal = Refusal::None;
    QString message;  // what the user is told
    AlertKind alert = AlertKind::None;
    bool setsStatusFalse = false;
    // The account is listed anyway (with Status false): the password was
    // right, only the account's IMAP switch is off.
    bool addsAccount = false;
    QUrl changeSettingPage;
    explicit operator bool() const { return refusal != Refusal::None; }
};

// The decision for a failed operation, from the server's own words: an empty
// Decision when there are none (no answer, a cancel), when they are not valid
// UTF-8, or when they match no refusal.
Decision classify(const ImapError& error);

// Why a sign-in failed, for the user, when classify() finds no refusal row:
// the server's own words when it refused, else the session's sentence
// (cannot connect, certificate refused, no answer in time ...).
QString failureCause(const ImapError& error);

// The address check before any sign-in: anything, an at sign, dot-terminated
// labels of letters, digits and hyphens, and a final label of two or more
// letters; the whole text must match.
bool isEmailIdValid(const QString& address);

}  // namespace mk::mail::sign_in
