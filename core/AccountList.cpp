#include "core/AccountList.h"

#include "core/EventBus.h"
#include "core/FolderList.h"
#include "core/Names.h"
#include "core/PlistFile.h"
#include "platform/CredentialStore.h"
#include "platform/Log.h"
#include "platform/PrivateFiles.h"

namespace mk {

QVariantMap AccountRecord::toPlist(bool keepLegacyPassword) const {
    QVariantMap map{{account_list::kEmailid, emailid}, {account_list::kStatus, status}};
    if (keepLegacyPassword) map.insert(account_list::kPassword, legacyPassword);
    if (signIn == SignIn::Google) map.insert(account_list::kSignIn, account_list::kSignInGoogle);
    return map;
}

namespace account_list {

namespace {

enum class FileState { Missing, Ok, Damaged };

struct Inspected {
    FileState state = FileState::Missing;
    QVariantList records;
};

// The parser accepts some damaged input, so the shape is checked as well.
Inspected inspect(bool report = true) {
    const plist::ReadResult read =
        plist::readShaped(filePath(), plist::isListOfDictionaries, QStringLiteral("a list of accounts"));
    if (read.status == plist::ReadStatus::Missing) return {};
    if (read.status == plist::ReadStatus::Ok) return {FileState::Ok, read.value.toList()};
    if (report)
        mkLog(QStringLiteral("The account list %1 cannot be used (%2); it is left as it is and read as empty")
                  .arg(filePath(), read.error));
    return {FileState::Damaged, {}};
}

// The records without passwords; records without an address are skipped.
QList<AccountRecord> parse(const QVariantList& records) {
    QList<AccountRecord> list;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const QVariantMap map = records.at(i).toMap();
        const QVariant emailid = map.value(kEmailid);
        if (emailid.typeId() != QMetaType::QString || emailid.toString().isEmpty()) {
            mkLog(QStringLiteral("The account list %1: record %2 has no \"Emailid\" and is skipped")
                      .arg(filePath())
                      .arg(i));
            continue;
        }
        AccountRecord record;
        record.emailid = emailid.toString();
        record.status = map.value(kStatus).toBool();
        const QVariant legacy = map.value(kPassword);
        if (legacy.typeId() == QMetaType::QString) record.legacyPassword = legacy.toString();
        if (map.value(kSignIn).toString() == kSignInGoogle) record.signIn = AccountRecord::SignIn::Google;
        list << record;
    }
    return list;
}

}  // namespace

QString filePath() { return settingsDirectory() + QStringLiteral("/accounts.plist"); }

QList<AccountRecord> getAccountArrayWithoutPasswords() {
    private_files::makeDirs(settingsDirectory());  // failure ignored: the read then finds no file
    const Inspected file = inspect();
    if (file.state != FileState::Ok) return {};
    return parse(file.records);
}

QString passwordOf(const AccountRecord& record, bool askStore, QString* storeError) {
    QString password;
    if (askStore) {
        const CredentialStore::Lookup lookup = CredentialStore::password(record.emailid);
        if (!lookup.status) {
            askStore = false;
            if (storeError) *storeError = lookup.status.error;
        } else if (lookup.password) {
            password = *lookup.password;
        }
    }
    if (!password.isEmpty() || record.legacyPassword.isEmpty()) return password;
    // An older file: its password is the account's password and moves into the
    // secret store; the file keeps it until the next write finds the store working.
    if (askStore) {
        const CredentialStore::Status stored =
            CredentialStore::setPassword(record.emailid, record.legacyPassword);
        if (!stored && storeError) *storeError = stored.error;
    }
    return record.legacyPassword;
}

QList<AccountRecord> getAccountArray(QString* credentialError) {
    QList<AccountRecord> list = getAccountArrayWithoutPasswords();
    // Once the secret store has failed, the other accounts are not asked:
    // every call would fail the same way, possibly after a time-out each.
    QString storeError;
    for (AccountRecord& record : list)
        record.password = passwordOf(record, storeError.isEmpty(), &storeError);
    if (credentialError) *credentialError = storeError;
    return list;
}

QStringList getAccountArray(AccountAddressCache& cache) {
    private_files::makeDir(settingsDirectory());  // failure ignored: the read then finds no file
    const Inspected file = inspect();
    if (file.state == FileState::Ok) cache.accountArray = parse(file.records);
    QStringList addresses;
    for (const AccountRecord& record : std::as_const(cache.accountArray)) addresses << record.emailid;
    return addresses;
}

AccountWriteResult writeArrayToPlist(const QList<AccountRecord>& arrInfoDict) {
    AccountWriteResult result;
    private_files::makeDirs(settingsDirectory());  // failure ignored: the write then fails on its own
    if (inspect(false).state == FileState::Damaged) {
        mkLog(QStringLiteral(
                  "The account list was not saved: %1 exists but cannot be read, and is kept as it is")
                  .arg(filePath()));
        return result;
    }

    QVariantList array;
    for (const AccountRecord& record : arrInfoDict) {
        bool stored = false;
        if (!record.password.isEmpty() && result.credentialError.isEmpty()) {
            const CredentialStore::Status status =
                CredentialStore::setPassword(record.emailid, record.password);
            stored = status.ok;
            if (!status) result.credentialError = status.error;
        }
        // A password is never put into the file; only an older file's own
        // value stays there while the secret store cannot take it.
        array << record.toPlist(!stored && !record.legacyPassword.isEmpty());
    }

    QString error;
    if (!plist::writeAtomically(filePath(), array, &error)) {
        mkLog(QStringLiteral("The account list could not be saved to %1: %2").arg(filePath(), error));
        return result;
    }
    result.written = true;
    return result;
}

bool deleteAccount(QList<AccountRecord>& arrInfoDict, int row, QString* credentialError) {
    if (row < 0 || row >= arrInfoDict.size()) return false;
    const QString address = arrInfoDict.at(row).emailid;
    arrInfoDict.removeAt(row);
    const AccountWriteResult written = writeArrayToPlist(arrInfoDict);
    QString error = written.credentialError;
    // While the file still lists the account, its folder list and password stay.
    if (written.written) {
        folder_list::removeFolderList(address);
        const CredentialStore::Status removed = CredentialStore::removePassword(address);
        if (!removed && error.isEmpty()) error = removed.error;
        EventBus::defaultCenter().post(events::ReloadAfterDelete);
    }
    if (credentialError) *credentialError = error;
    return written.written;
}

}  // namespace account_list
}  // namespace mk
