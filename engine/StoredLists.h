#pragma once
#include <QList>
#include <QStringList>
#include <optional>

#include "core/FolderList.h"
#include "engine/BackupController.h"

namespace mk {

// The backup's view of the stored account list (with passwords) and of an
// account's folder paths; nothing when the account has no readable list.
QList<BackupAccount> storedBackupAccounts();
// The same list, each account's password asked of the secret store only when
// its copy starts (BackupAccount::lookUpPassword).
QList<BackupAccount> storedBackupAccountsAskingLater();
std::optional<QStringList> storedFolderArray(const QString& address);
// The account's stored folder list as it is in the file; nothing when the
// file is missing or damaged or holds no list for the account.
std::optional<QList<FolderEntry>> storedFolderList(const QString& address);
// Writes the account's list back, atomically; false (logged) when the file
// could not be written or is damaged (it is then left as it is).
bool writeStoredFolderList(const QString& address, const QList<FolderEntry>& list);

}  // namespace mk
