#pragma once
#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "mail/OAuthClient.h"

namespace mk::mail {

class PendingPassword;

namespace oauth {

// The access tokens of one account, for the connections of its sessions. A
// token is handed out while it is valid for another minute; otherwise, or
// when a server has just refused it, it is refreshed with the account's
// refresh token (asked of the secret store the first time) on the main
// thread, once for every connection waiting. A refresh token the provider
// refuses ends the account's sign-in for this process: every later ask
// fails at once, so nothing retries in a loop.
class AccessTokens : public std::enable_shared_from_this<AccessTokens> {
  public:
    explicit AccessTokens(QString address);
    ~AccessTokens();

    struct Answer {
        enum class Outcome {
            Given,
            SignInAgain,  // the refresh token was refused
            Refused,      // the account cannot get a token now (secret store, client settings)
            Failed,       // a fault that may pass (no answer from the token endpoint)
            Cancelled,
            TimedOut
        };
        Outcome outcome = Outcome::Failed;
        QString token;   // Given
        QString reason;  // otherwise, for the user
    };

    // Worker thread: a token, waiting for a refresh when needed, or until
    // `cancelFd` (an eventfd) is written to or `timeoutSeconds` pass.
    // `refused`: the token the server has just refused, never handed out again.
    Answer accessToken(int cancelFd, int timeoutSeconds, const QString& refused = QString());

    // Main thread: the tokens a sign-in has just been granted.
    void grant(const Tokens& tokens);

    QString address() const { return address_; }

  private:
    void refresh();  // main thread
    enum class Failure { Passing, Account, Ended };
    void settle(std::optional<Tokens> tokens, const QString& error, Failure failure = Failure::Passing);

    const QString address_;
    std::mutex mutex_;
    QString token_;
    QDateTime expiry_;
    QString refreshToken_;             // from a grant; otherwise asked of the secret store
    QString endedReason_;              // set once the refresh token was refused
    bool lastFailureAccount_ = false;  // the last refresh failed for the account, not in passing
    std::shared_ptr<PendingPassword> inFlight_;
};

// Main thread: the process's tokens of `address` (made on first use).
std::shared_ptr<AccessTokens> tokensFor(const QString& address);
// Main thread: the tokens of `address` when the account list says it signs
// in with Google; null when it signs in with a password (or is not listed).
std::shared_ptr<AccessTokens> tokensIfGoogle(const QString& address);
// Main thread: forgets every account's tokens (tests start afresh).
void forgetAllTokens();

// What happens once an account's refresh token was refused: the account is
// marked as failed in the account list, the log says so and the handler
// (by default a desktop notification, when notifications are on) tells the
// user `text`.
void setSignInAgainHandler(std::function<void(const QString& address, const QString& text)> handler);
QString signInAgainText(const QString& address);

}  // namespace oauth
}  // namespace mk::mail
