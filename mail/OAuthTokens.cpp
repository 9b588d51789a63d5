/*
 * Keeps one token holder per address in a registry and lets worker threads draw access tokens from
 * it. accessToken() answers from the cached token, or queues refresh() on the main thread and
 * waits on a PendingPassword shared by the callers. refresh() finds the refresh token, asks the
 * token endpoint and ends in settle(), as grant() does. settle() changes the state under mutex_,
 * then wakes the waiters. Once a sign-in has ended, accessToken() fails at once until new tokens
 * are settled.
 */
#include "mail/OAuthTokens.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>

#include "core/AccountList.h"
#include "core/EventBus.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "mail/PendingPassword.h"
#include "platform/CredentialStore.h"
#include "platform/Log.h"
#include "platform/Notifier.h"

namespace mk::mail::oauth {

namespace {

// A token this close to its end is not handed out: a sign-in takes a while.
constexpr int kMarginSeconds = 60;

// Built on first use and guarded by no lock, so its callers must stay on the main thread. An entry
// shares ownership with the workers and callbacks that hold the same object.
QHash<QString, std::shared_ptr<AccessTokens>>& registry() {
    static QHash<QString, std::shared_ptr<AccessTokens>> tokens;
    return tokens;
}

std::function<void(const QString&, const QString&)>& signInAgainHandler() {
    static std::function<void(const QString&, const QString&)> handler;
    return handler;
}

// Main thread: the account is marked as failed, so backups pass it over
// until it signs in again, and the user is told once.
void endSignIn(const QString& address) {
    const QString text = signInAgainText(address);
    mkLog(text);
    QList<AccountRecord> records = account_list::getAccountArrayWithoutPasswords();
    bool changed = false;
    for (AccountRecord& record : records) {
        // A record already marked as failed is left alone, so the list is not written again for
        // nothing; the reload event below is posted either way.
        if (record.emailid == address && record.status) {
            record.status = false;
            changed = true;
        }
    }
    if (changed) account_list::writeArrayToPlist(records);
    EventBus::defaultCenter().post(events::ReloadAfterDelete);
    // A handler replaces the desktop notification, it does not add to it; the notification setting
    // is read only when there is no handler.
    if (signInAgainHandler())
        signInAgainHandler()(address, text);
    else if (SettingsStore::standard().integerForKey(keys::NotificationEnabled) == 1)
        DesktopNotifier().deliver(QCoreApplication::applicationName(), text);
}

}  // namespace

QString signInAgainText(const QString& address) {
    return QStringLiteral(
               "%1 must sign in again: Google no longer accepts Morrowkeep's access (it was revoked or has "
               "expired). Use \"Sign in with Google\" for the account.")
        .arg(address);
}

void setSignInAgainHandler(std::function<void(const QString&, const QString&)> handler) {
    // An empty function brings the desktop notification back, as endSignIn() tests the handler
    // before it calls it.
    signInAgainHandler() = std::move(handler);
}

// The object must be owned by a shared_ptr, as tokensFor() arranges: accessToken() and refresh()
// call shared_from_this() to keep it alive until their callbacks have run.
AccessTokens::AccessTokens(QString address) : address_(std::move(address)) {}

AccessTokens::~AccessTokens() = default;

AccessTokens::Answer AccessTokens::accessToken(int cancelFd, int timeoutSeconds, const QString& refused) {
    std::shared_ptr<PendingPassword> waiter;
    {
        std::lock_guard lock(mutex_);
        if (!endedReason_.isEmpty()) return {Answer::Outcome::SignInAgain, {}, endedReason_};
        // With an expiry of 12:00:00 the token is given at 11:58:59 (61 seconds left) but not at
        // 11:59:00 (60 left). A worker whose token was refused gets the newer one without a
        // refresh if another worker has already caused one, since token_ then differs from
        // `refused`.
        const bool fresh = !token_.isEmpty() && token_ != refused &&
                           QDateTime::currentDateTimeUtc().secsTo(expiry_) > kMarginSeconds;
        if (fresh) return {Answer::Outcome::Given, token_, {}};
        // Tested and set under the lock, so callers that come while a refresh is pending join it
        // instead of queueing another.
        if (!inFlight_) {
            inFlight_ = std::make_shared<PendingPassword>();
            // The refresh runs on the main thread, which owns the network and
            // the secret store; the application object outlives every worker.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [self = shared_from_this()] { self->refresh(); },
                Qt::QueuedConnection);
        }
        waiter = inFlight_;
    }
    // The wait runs without the lock, since settle() needs mutex_ to deliver the answer. A caller
    // that is cancelled or times out leaves inFlight_ in place: the refresh goes on for the
    // others.
    PendingPassword::Answer answer = waiter->wait(cancelFd, timeoutSeconds);
    switch (answer.outcome) {
        case PendingPassword::Outcome::Given:
            return {Answer::Outcome::Given, std::move(answer.password), {}};
        case PendingPassword::Outcome::Cancelled:
            return {Answer::Outcome::Cancelled, {}, QStringLiteral("The sign-in was cancelled.")};
        case PendingPassword::Outcome::TimedOut:
            return {Answer::Outcome::TimedOut, {}, QStringLiteral("No access token arrived in time.")};
        case PendingPassword::Outcome::Refused:
            break;
    }
    std::lock_guard lock(mutex_);
    return {
        endedReason_.isEmpty() ? Answer::Outcome::Failed : Answer::Outcome::SignInAgain, {}, answer.reason};
}

// Workers waiting for a refresh are served at once with the granted token, because settle()
// fulfils whatever is in flight.
void AccessTokens::grant(const Tokens& tokens) { settle(tokens, {}); }

void AccessTokens::refresh() {
    QString refreshToken;
    {
        std::lock_guard lock(mutex_);
        refreshToken = refreshToken_;
    }
    // refreshToken_ is filled only by settle(), from tokens that bring a refresh token; while it
    // is empty the secret store is asked.
    if (refreshToken.isEmpty()) {
        const CredentialStore::Lookup lookup = CredentialStore::password(address_);
        // A store that cannot answer does not end the sign-in, so a later ask tries again. Only a
        // lookup that succeeds and finds nothing, or an empty entry, counts as ended.
        if (!lookup.status) {
            settle(std::nullopt, lookup.status.error, Failure::Account);
            return;
        }
        if (!lookup.password || lookup.password->isEmpty()) {
            settle(std::nullopt, signInAgainText(address_), Failure::Ended);
            return;
        }
        refreshToken = *lookup.password;
    }
    const Client c = client();
    if (const QString reason = unusableReason(c); !reason.isEmpty()) {
        settle(std::nullopt, reason, Failure::Account);
        return;
    }
    const Form form{{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                    {QStringLiteral("refresh_token"), refreshToken}};
    requestTokens(c, form, QCoreApplication::instance(), [self = shared_from_this()](const TokenAnswer& a) {
        if (a.kind == TokenAnswer::Kind::Granted) {
            // A provider may hand out a new refresh token with the access token.
            if (!a.tokens.refresh.isEmpty()) {
                // A failure to store is only logged: settle() below still keeps the new refresh
                // token in memory, so this process can go on with it.
                const CredentialStore::Status stored =
                    CredentialStore::setPassword(self->address_, a.tokens.refresh);
                if (!stored) mkLog(stored.error);
            }
            self->settle(a.tokens, {});
        } else {
            // Only a refusal by the provider ends the sign-in; after other failures the next call
            // to accessToken() may start a new refresh.
            if (a.kind == TokenAnswer::Kind::Refused)
                self->settle(std::nullopt, signInAgainText(self->address_), Failure::Ended);
            else
                self->settle(std::nullopt, a.error, a.passing ? Failure::Passing : Failure::Account);
        }
    });
}

// Without tokens, only Failure::Ended touches the cached token; other failures leave token_ and
// expiry_ as they were.
void AccessTokens::settle(std::optional<Tokens> tokens, const QString& error, Failure failure) {
    std::shared_ptr<PendingPassword> waiter;
    bool newlyEnded = false;
    {
        std::lock_guard lock(mutex_);
        if (tokens) {
            token_ = tokens->access;
            expiry_ = tokens->expiry;
            // An answer without a refresh token must not erase the one in use.
            if (!tokens->refresh.isEmpty()) refreshToken_ = tokens->refresh;
            endedReason_.clear();
        }
        lastFailureAccount_ = !tokens && failure == Failure::Account;
        // True only for the first such failure since the last tokens, so the user is not told
        // again for each further one.
        if (!tokens && failure == Failure::Ended && endedReason_.isEmpty()) {
            endedReason_ = error;
            token_.clear();
            newlyEnded = true;
        }
        // Moving it out leaves inFlight_ null, which lets the next ask start a new refresh.
        waiter = std::move(inFlight_);
    }
    if (waiter) {
        if (tokens)
            waiter->fulfil(tokens->access);
        else
            waiter->refuse(error);
    }
    // Called after the lock is released: the handler and the event's observers are outside code,
    // and one that asked for a token here would block on mutex_.
    if (newlyEnded) endSignIn(address_);
}

std::shared_ptr<AccessTokens> tokensFor(const QString& address) {
    // operator[] inserts a null pointer for a new address, and the reference lets the next line
    // fill that entry in place.
    std::shared_ptr<AccessTokens>& tokens = registry()[address];
    if (!tokens) tokens = std::make_shared<AccessTokens>(address);
    return tokens;
}

std::shared_ptr<AccessTokens> tokensIfGoogle(const QString& address) {
    for (const AccountRecord& record : account_list::getAccountArrayWithoutPasswords())
        if (record.emailid == address)
            return record.signIn == AccountRecord::SignIn::Google ? tokensFor(address) : nullptr;
    return nullptr;
}

// Holders still used by a worker or a pending callback live on through their own shared_ptr, but
// tokensFor() then makes a new one for the address.
void forgetAllTokens() { registry().clear(); }

}  // namespace mk::mail::oauth
