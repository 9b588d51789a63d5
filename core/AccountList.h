#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace mk {

// One account of the account list. The file holds "Emailid" and "Status";
// the password lives in the CredentialStore and travels with the record in
// memory only.
struct AccountRecord {
    QString emailid;      // the address exactly as typed; the account's identity
    bool status = false;  // the last sign-in check succeeded
    QString password;     // from the secret store (or an older file), never written to the file

    // An older file's "Password" value, kept so that it is written back only
    // while the secret store cannot take it (it is never dropped unsaved).
    QString legacyPassword;

    // How the account signs in. With Google's OAuth sign-in `password` holds
    // the refresh token, kept in the secret store like a password.
    enum class SignIn { AppPassword, Google };
    SignIn signIn = SignIn::AppPassword;

    // The record as stored: "Emailid", "Status" (and "Password" only when a
    // legacy password must be kept, "SignIn" only for Google's sign-in).
    QVariantMap toPlist(bool keepLegacyPassword = false) const;
    bool operator==(const AccountRecord&) const = default;
};

// The utility view's working copy: the records it loaded last.
struct AccountAddressCache {
    QList<AccountRecord> accountArray;
};

struct AccountWriteResult {
    bool written = false;     // the file holds the list
    QString credentialError;  // set when a password could not go to the secret store
};

// Application Support/Settings/accounts.plist: an XML property-list array of
// records, in the order the accounts were added. Every reader reads the file
// afresh. Main thread only.
namespace account_list {

inline const QString kEmailid = QStringLiteral("Emailid");
inline const QString kStatus = QStringLiteral("Status");
inline const QString kPassword = QStringLiteral("Password");  // older files only
// "Google" for an account that signs in with OAuth; absent for app passwords.
inline const QString kSignIn = QStringLiteral("SignIn");
inline const QString kSignInGoogle = QStringLiteral("Google");

QString filePath();

// The records in file order, each with its password. Makes the Settings
// directory (with its parents) first. Missing or damaged file: empty list (a
// damaged one is logged and left as it is). Records without "Emailid" are
// skipped. A legacy "Password" is moved into the secret store unless that
// already holds one (the stored one then wins). `credentialError` receives
// the secret store's refusal, if any, for the caller to show.
QList<AccountRecord> getAccountArray(QString* credentialError = nullptr);
// The same records without asking the secret store (passwords empty, an older
// file's kept in `legacyPassword`), for callers that ask later: passwordOf().
QList<AccountRecord> getAccountArrayWithoutPasswords();
// The record's password: the secret store's, else an older file's (moved into
// the store then). With `askStore` false, or when the store fails (its reason
// in `storeError`), only the older file's; empty when there is none.
QString passwordOf(const AccountRecord& record, bool askStore = true, QString* storeError = nullptr);
// The utility view's loader: the addresses in file order. When the file is
// absent, the addresses it loaded last time (cache.accountArray).
QStringList getAccountArray(AccountAddressCache& cache);

// Writes the whole list atomically; each password goes to the secret store.
// Never writes "Password", except a legacy one the secret store could not
// take. Refuses (and logs) when the existing file is damaged.
AccountWriteResult writeArrayToPlist(const QList<AccountRecord>& arrInfoDict);

// Removes the record at `row` from the list and writes it, removes the
// account's folder list (others stay) and its password, then posts
// "ReloadAfterDelete". False when the row is out of range or the list could
// not be written.
bool deleteAccount(QList<AccountRecord>& arrInfoDict, int row, QString* credentialError = nullptr);

}  // namespace account_list
}  // namespace mk
