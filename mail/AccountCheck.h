#pragma once
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "core/AccountList.h"
#include "core/FolderList.h"
#include "mail/OAuthClient.h"
#include "mail/SignInCheck.h"
#include "platform/Presenter.h"

namespace mk {
class Presenter;
}

namespace mk::mail {

// What a sign-in check shows besides alerts: the accounts pane gives its
// controls, the terminal gives nothing.
class AccountCheckView {
  public:
    virtual ~AccountCheckView() = default;
    virtual void setChecking(bool running) { Q_UNUSED(running) }  // the progress indicator
    virtual void bringToFront() {}
    virtual void reloadAccounts() {}  // the list on file changed
    virtual void accountAdded() {}    // disable the add button, empty both fields
    virtual QObject* sheetWindow() { return nullptr; }
    virtual void openPage(const QUrl& url) { Q_UNUSED(url) }
};

// The sign-in check of an account before it is listed, and the silent re-check
// of a listed one. Gmail words its refusals only in the text of its NO answer;
// the check reads that text from the operation's error when it completes.
// Main thread only.
class AccountCheck : public QObject {
    Q_OBJECT
  public:
    // Alerts go to `presenter`, or to the process-wide one when it is null.
    explicit AccountCheck(AccountCheckView& view, Presenter* presenter = nullptr, QObject* parent = nullptr);
    ~AccountCheck() override;

    // The host of re-checks and folder fetches ("HostName" when the pane loads);
    // an add switches it to the application's IMAP host.
    void setHostName(const QString& host) { hostName_ = host; }
    QString hostName() const { return hostName_; }

    // The working copy of the account list (refilled by reloadAccounts()).
    QList<AccountRecord>& arrInfoDict() { return arrInfoDict_; }
    void reloadAccounts();

    // Checks the account and lists it. False when refused before any
    // connection (already listed, no secret store); the reason was shown.
    bool addAccount(const QString& address, const QString& password);
    // The same for an account that has just signed in with Google and was
    // granted `tokens`; an account already listed switches to this way of
    // signing in (it signs in again).
    bool addGoogleAccount(const QString& address, const oauth::Tokens& tokens);

    // Checks the account at `row` of the stored list again and stores its
    // Status; a row outside the list does nothing. Shows nothing.
    void refreshAccountTable(int row);

    // Whether a check started by this object is still waiting for its completion.
    bool isChecking() const { return !checks_.isEmpty(); }

    // On the main thread, hands an alert with "OK" to the presenter: as a
    // sheet on the view's window when `isPanel`, else application-modal.
    void showAlertWith(const QString& title, const QString& text, bool isPanel,
                       AlertStyle style = AlertStyle::Warning);

  signals:
    // An add's completion has run. `added`: the account is now listed (also
    // with Status false). `refusal`: the user's message when the sign-in was
    // refused (empty when it succeeded).
    void addEnded(bool added, const QString& refusal);
    void recheckEnded(const QString& address, bool status);
    // A folder fetch started by a check has finished.
    void folderListFetched(const QString& address, bool stored);

  private:
    class Run;
    friend class Run;

    void addCompleted(Run* run, const ImapError& error);
    void recheckCompleted(Run* run, bool failed);
    void applyRefusal(Run* run, const sign_in::Decision& decision);
    bool storeNewAccount(Run* run, bool status);
    void storeRecheckResult(Run* run, bool status);
    void fetchFolders(const QString& address, const QString& password);
    bool startAdd(const QString& address, const QString& secret, AccountRecord::SignIn signIn);
    Run* startRun(bool isAdd, const QString& address, const QString& password,
                  AccountRecord::SignIn signIn = AccountRecord::SignIn::AppPassword);
    void finishRun(Run* run);

    AccountCheckView& view_;
    Presenter& presenter() const;

    Presenter* presenter_;
    QString hostName_;
    QList<AccountRecord> arrInfoDict_;
    FolderListState folders_;
    QList<Run*> checks_;     // every check whose completion has not run yet
    QPointer<Run> current_;  // the latest check (`_session` / `checkOp`)
};

}  // namespace mk::mail
