/*
 * Turns the stored account and folder lists into the types the backup works with. The two account
 * readers differ in when a password is read: along with the list, or later through a callback in
 * each entry. The two folder readers first require the address as a key in the folder map, so a
 * missing list is told apart from an empty one.
 */
#include "engine/StoredLists.h"

#include "core/AccountList.h"
#include "core/FolderList.h"
#include "platform/Log.h"

namespace mk {

QList<BackupAccount> storedBackupAccounts() {
    QString credentialError;
    QList<BackupAccount> accounts;
    for (const AccountRecord& record : account_list::getAccountArray(&credentialError))
        accounts.append({record.emailid, record.password, record.status});
    // A credential error is only logged; the accounts gathered are still returned.
    if (!credentialError.isEmpty()) mkLog(credentialError);
    return accounts;
}

QList<BackupAccount> storedBackupAccountsAskingLater() {
    QList<BackupAccount> accounts;
    for (const AccountRecord& record : account_list::getAccountArrayWithoutPasswords()) {
        BackupAccount account{record.emailid, {}, record.status, {}};
        // The lambda keeps its own copy of the record, since the loop's reference is gone when it
        // is called.
        account.lookUpPassword = [record](QString* error) {
            return account_list::passwordOf(record, true, error);
        };
        accounts.append(std::move(account));
    }
    return accounts;
}

std::optional<QStringList> storedFolderArray(const QString& address) {
    const std::optional<FolderMap> map = folder_list::readFolderMap();
    if (!map || !map->contains(address)) return std::nullopt;
    return folder_list::getAllFolderPaths(address);
}

std::optional<QList<FolderEntry>> storedFolderList(const QString& address) {
    const std::optional<FolderMap> map = folder_list::readFolderMap();
    if (!map || !map->contains(address)) return std::nullopt;
    QList<FolderEntry> list;
    // A value that cannot convert to a list gives an empty list here, not nullopt.
    for (const QVariant& entry : map->value(address).toList()) list << entry.toMap();
    return list;
}

bool writeStoredFolderList(const QString& address, const QList<FolderEntry>& list) {
    return folder_list::replaceFolderList(address, list);
}

}  // namespace mk
