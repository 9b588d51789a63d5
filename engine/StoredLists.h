#pragma once
#include <QList>
#include <QStringList>
#include <optional>

#include "engine/BackupController.h"

namespace mk {

// The backup's view of the stored account list (with passwords) and of an
// account's folder paths; nothing when the account has no readable list.
QList<BackupAccount> storedBackupAccounts();
// The same list, each account's password asked of the secret store only when
// its copy starts (BackupAccount::lookUpPassword).
QList<BackupAccount> storedBackupAccountsAskingLater();
std::optional<QStringList> storedFolderArray(const QString& address);

}  // namespace mk
