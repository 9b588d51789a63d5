#pragma once
#include <QList>
#include <QWidget>

#include "mail/AccountCheck.h"
#include "preferences/CustomTableView.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace mk {

class Presenter;
class GoogleSignIn;

// The "Accounts" pane ("AccountsViewControllerID"): the account list with
// addresses, masked passwords and status images; adding an account after its
// sign-in check, re-checking and deleting one; the backup status text. The
// pane is its table's delegate, so forward delete asks to delete.
class AccountsViewController : public QWidget, public CustomTableViewDelegate, public mail::AccountCheckView {
    Q_OBJECT
  public:
    // Alerts go to `presenter`, or to the process-wide one when it is null.
    explicit AccountsViewController(QWidget* parent = nullptr, Presenter* presenter = nullptr);
    ~AccountsViewController() override;

    // The table's column identifiers, kept in each header item's Qt::UserRole.
    static inline const QString EmailColumn = QStringLiteral("EmailColumn");
    static inline const QString PasswordColumn = QStringLiteral("PasswordColumn");
    static inline const QString CurrentStatus = QStringLiteral("CurrentStatus");

    QLineEdit* txtEmailid() const { return txtEmailid_; }
    QLineEdit* txtPassword() const { return txtPassword_; }
    QPushButton* btnCheckAvailability() const { return btnCheckAvailability_; }
    QPushButton* btnSignInWithGoogle() const { return btnSignInWithGoogle_; }
    GoogleSignIn* googleSignIn() const { return googleSignIn_; }
    // Deletes the selected account, after asking; enabled while a row is selected.
    QPushButton* btnDeleteAccount() const { return btnDeleteAccount_; }
    QProgressBar* loadingIndicator() const { return loadingIndicator_; }
    CustomTableView* accountTable() const { return accountTable_; }
    QLabel* lblBackupoStatus() const { return lblBackupoStatus_; }
    // Where a running backup stands ("INBOX: 150 of 1500, 320 new messages"),
    // then how it ended, with the cause of a failure.
    QLabel* lblBackupProgress() const { return lblBackupProgress_; }
    QLabel* lblAppInfo() const { return lblAppInfo_; }
    mail::AccountCheck& check() { return *check_; }
    QList<int> arrSelectedRow() const { return arrSelectedRow_; }

    // Anything, an at sign, dot-terminated labels and a final label of two or
    // more letters.
    static bool isEmailIdValid(const QString& address);

    void btnCheckAvailabilityClicked();
    // The status column's text for an account whose last sign-in check
    // succeeded or not (the coloured image alone says nothing to many).
    static QString statusText(bool signedIn);

    // Asks (as a sheet) whether to delete the selected account.
    void deleteAccount(QObject* sender) override;
    void removeEmailId() { deleteAccount(this); }
    // Re-reads the account list from its file and shows it.
    void reloadTable();

    // AccountCheckView
    void setChecking(bool running) override;
    void bringToFront() override;
    void reloadAccounts() override { reloadTable(); }
    void accountAdded() override;
    QObject* sheetWindow() override { return window(); }
    void openPage(const QUrl& url) override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void buildControls();
    void controlTextDidChange();
    void buttonClick(int returnCode);
    // Enter in either field adds the account, when the add button would.
    void addIfReady();
    void selectionChanged();

    Presenter* presenter_;
    mail::AccountCheck* check_ = nullptr;
    QLineEdit* txtEmailid_ = nullptr;
    QLineEdit* txtPassword_ = nullptr;
    QPushButton* btnCheckAvailability_ = nullptr;
    QPushButton* btnSignInWithGoogle_ = nullptr;
    GoogleSignIn* googleSignIn_ = nullptr;
    QPushButton* btnDeleteAccount_ = nullptr;
    QProgressBar* loadingIndicator_ = nullptr;
    CustomTableView* accountTable_ = nullptr;
    QLabel* lblBackupoStatus_ = nullptr;
    QLabel* lblBackupProgress_ = nullptr;
    QLabel* lblAppInfo_ = nullptr;
    QList<int> arrSelectedRow_;
};

}  // namespace mk
