#include "mail/AccountCheck.h"

#include <QMetaObject>
#include <optional>

#include "core/AppSettings.h"
#include "core/EventBus.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "mail/FolderFetch.h"
#include "mail/ImapSession.h"
#include "mail/OAuthTokens.h"
#include "platform/CredentialStore.h"
#include "platform/Log.h"
#include "platform/Presenter.h"

namespace mk::mail {

namespace {

const QString kAlertTitle = QStringLiteral("The account was not added");

bool loggingMode() { return SettingsStore::standard().boolForKey(keys::LoggingMode); }

// Server texts are logged as they came, except for the password, should a
// server ever echo it.
QString withoutPassword(QString text, const QString& password) {
    if (!password.isEmpty()) text.replace(password, QStringLiteral("(password hidden)"));
    return text;
}

}  // namespace

// One check: its session and what it has decided. Lives until its completion
// has run.
class AccountCheck::Run : public QObject {
  public:
    Run(AccountCheck* owner, bool isAdd, QString address, QString password, AccountRecord::SignIn signIn)
        : QObject(owner),
          isAdd(isAdd),
          address(std::move(address)),
          password(std::move(password)),
          signIn(signIn) {}

    const bool isAdd;
    const QString address;
    const QString password;  // with Google's sign-in, the refresh token
    const AccountRecord::SignIn signIn;
    std::optional<sign_in::Decision> decision;  // the refusal the server's answer names
    bool added = false;
};

AccountCheck::AccountCheck(AccountCheckView& view, Presenter* presenter, QObject* parent)
    : QObject(parent), view_(view), presenter_(presenter) {}

Presenter& AccountCheck::presenter() const { return presenter_ ? *presenter_ : mk::presenter(); }

AccountCheck::~AccountCheck() = default;

void AccountCheck::reloadAccounts() { arrInfoDict_ = account_list::getAccountArray(); }

void AccountCheck::showAlertWith(const QString& title, const QString& text, bool isPanel, AlertStyle style) {
    QMetaObject::invokeMethod(
        this,
        [this, title, text, isPanel, style] {
            const Alert alert{title, text, {QStringLiteral("OK")}, style, false};
            if (isPanel)
                presenter().beginSheet(alert, view_.sheetWindow(), {});
            else
                presenter().runModal(alert);
        },
        Qt::QueuedConnection);
}

bool AccountCheck::addAccount(const QString& address, const QString& password) {
    bool listed = false;
    for (const AccountRecord& record : std::as_const(arrInfoDict_))
        listed = listed || record.emailid == address;
    view_.setChecking(true);
    if (listed) {
        showAlertWith(kAlertTitle, QStringLiteral("This account already exists"), false);
        view_.setChecking(false);
        return false;
    }
    return startAdd(address, password, AccountRecord::SignIn::AppPassword);
}

bool AccountCheck::addGoogleAccount(const QString& address, const oauth::Tokens& tokens) {
    view_.setChecking(true);
    oauth::tokensFor(address)->grant(tokens);
    return startAdd(address, tokens.refresh, AccountRecord::SignIn::Google);
}

bool AccountCheck::startAdd(const QString& address, const QString& secret, AccountRecord::SignIn signIn) {
    // Without a secret store the password could not be kept: refuse now rather
    // than sign in and then list an account without its password.
    const CredentialStore::Status secrets = CredentialStore::availability();
    if (!secrets) {
        showAlertWith(kAlertTitle, secrets.error + QStringLiteral(" The account was not added."), false);
        view_.setChecking(false);
        return false;
    }
    hostName_ = app_settings::imapHost();
    startRun(true, address, secret, signIn);
    return true;
}

void AccountCheck::refreshAccountTable(int row) {
    if (row < 0) return;
    arrInfoDict_ = account_list::getAccountArray();
    if (row >= arrInfoDict_.size()) return;
    const AccountRecord record = arrInfoDict_.at(row);
    startRun(false, record.emailid, record.password, record.signIn);
}

AccountCheck::Run* AccountCheck::startRun(bool isAdd, const QString& address, const QString& password,
                                          AccountRecord::SignIn signIn) {
    auto* run = new Run(this, isAdd, address, password, signIn);
    // The session is the run's child: it goes when the run goes.
    auto* session = new ImapAsyncSession(run);
    session->setPort(993);
    session->setHostname(hostName_);
    session->setUsername(address);
    session->setPassword(password);
    if (signIn == AccountRecord::SignIn::Google) session->setAccessTokens(oauth::tokensFor(address));
    auto op = session->checkAccountOperation();
    // Kept as the line that marks a check's start in the transaction log; the
    // refusal itself is read from the operation's error, not from the protocol.
    mkLog(QStringLiteral("connection Logger"));
    checks_.append(run);
    current_ = run;
    op->start(run, [this, run](const ImapError& error, const Unit&) {
        if (run->isAdd)
            addCompleted(run, error);
        else
            recheckCompleted(run, bool(error));
    });
    return run;
}

void AccountCheck::finishRun(Run* run) {
    checks_.removeOne(run);
    if (current_ == run) current_ = nullptr;
    run->deleteLater();
}

void AccountCheck::applyRefusal(Run* run, const sign_in::Decision& decision) {
    if (loggingMode()) mkLog(decision.message);
    if (decision.alert == sign_in::AlertKind::LoginErrorWithChangeSetting) {
        EventBus::defaultCenter().post(events::TranactionLogUpdated);
        // Handed to the main loop like every other alert of the check, so no
        // modal loop runs inside the logger's turn.
        QMetaObject::invokeMethod(
            this,
            [this, decision] {
                const Alert alert{sign_in::kLoginErrorTitle,
                                  decision.message,
                                  {QStringLiteral("OK"), sign_in::kChangeSetting},
                                  AlertStyle::Warning,
                                  false};
                if (presenter().runModal(alert).response == kAlertFirstButtonReturn + 1)
                    view_.openPage(decision.changeSettingPage);
            },
            Qt::QueuedConnection);
        return;
    }
    showAlertWith(sign_in::kLoginErrorTitle, decision.message, false);
    if (decision.addsAccount) storeNewAccount(run, false);
    EventBus::defaultCenter().post(events::TranactionLogUpdated);
}

void AccountCheck::addCompleted(Run* run, const ImapError& error) {
    finishRun(run);
    if (error) {
        if (const sign_in::Decision decision = sign_in::classify(error)) {
            run->decision = decision;
            applyRefusal(run, decision);
        }
        const QString serverAnswer = withoutPassword(
            error.serverResponse.isEmpty() ? error.text : error.serverResponse, run->password);
        view_.bringToFront();
        view_.setChecking(false);
        QString refusal;
        if (run->decision) {
            refusal = run->decision->message;
        } else {
            // No row words it (no connection, TLS refused, no answer, a
            // refusal in other words): the user is told the cause as it is,
            // and the log keeps the server's answer.
            refusal = QStringLiteral("%1 was not added: %2")
                          .arg(run->address, withoutPassword(sign_in::failureCause(error), run->password));
            mkLog(QStringLiteral("The sign-in of %1 at %2 failed: %3")
                      .arg(run->address, hostName_, serverAnswer));
            EventBus::defaultCenter().post(events::TranactionLogUpdated);
            showAlertWith(sign_in::kLoginErrorTitle, refusal, false);
        }
        emit addEnded(run->added, refusal);
        return;
    }
    const bool added = storeNewAccount(run, true);
    emit addEnded(added, QString());
}

bool AccountCheck::storeNewAccount(Run* run, bool status) {
    // Password first, list second, each undone when the other fails: an
    // account is either listed with its password or not at all.
    const CredentialStore::Status secret = CredentialStore::setPassword(run->address, run->password);
    if (!secret) {
        view_.setChecking(false);
        showAlertWith(kAlertTitle, secret.error + QStringLiteral(" The account was not added."), false);
        return false;
    }
    AccountRecord record;
    record.emailid = run->address;
    record.status = status;
    record.password = run->password;
    record.signIn = run->signIn;
    // Signing in again replaces the account's record in its place.
    qsizetype at = -1;
    for (qsizetype i = 0; i < arrInfoDict_.size() && at < 0; ++i)
        if (arrInfoDict_.at(i).emailid == run->address) at = i;
    const std::optional<AccountRecord> before =
        at >= 0 ? std::optional<AccountRecord>(arrInfoDict_.at(at)) : std::nullopt;
    if (before)
        arrInfoDict_[at] = record;
    else
        arrInfoDict_.append(record);
    view_.setChecking(false);
    if (!account_list::writeArrayToPlist(arrInfoDict_).written) {
        if (before) {
            arrInfoDict_[at] = *before;
            CredentialStore::setPassword(run->address, before->password);
        } else {
            arrInfoDict_.removeLast();
            CredentialStore::removePassword(run->address);
        }
        showAlertWith(kAlertTitle,
                      QStringLiteral("The account list could not be saved, so the account was not added. The "
                                     "transaction log says why."),
                      false);
        return false;
    }
    view_.reloadAccounts();
    if (loggingMode()) mkLog(QStringLiteral("%1 signed in and was added").arg(run->address));
    showAlertWith(QStringLiteral("Welcome to Morrowkeep"), QStringLiteral("You have logged in successfully!"),
                  true, AlertStyle::Informational);
    fetchFolders(run->address, run->password);
    view_.accountAdded();
    run->added = true;
    return true;
}

void AccountCheck::recheckCompleted(Run* run, bool failed) {
    finishRun(run);
    storeRecheckResult(run, !failed);
}

void AccountCheck::storeRecheckResult(Run* run, bool status) {
    // Found by address: the list may have been reloaded (or shortened) since
    // the check started, and the row may now hold another account.
    qsizetype at = -1;
    for (qsizetype i = 0; i < arrInfoDict_.size() && at < 0; ++i)
        if (arrInfoDict_.at(i).emailid == run->address) at = i;
    if (at >= 0) {
        AccountRecord record = arrInfoDict_.at(at);
        record.status = status;
        record.password = run->password;
        record.legacyPassword.clear();
        arrInfoDict_[at] = record;
        account_list::writeArrayToPlist(arrInfoDict_);
        view_.reloadAccounts();
        fetchFolders(run->address, run->password);
    }
    emit recheckEnded(run->address, status);
}

void AccountCheck::fetchFolders(const QString& address, const QString& password) {
    writeFolderListToPlist(hostName_, address, password, folders_, this,
                           [this, address](bool stored) { emit folderListFetched(address, stored); });
}

}  // namespace mk::mail
