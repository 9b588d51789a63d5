#pragma once
#include <QList>
#include <QStringList>

#include "app/BackupRun.h"

namespace mk {

// The backup run's view of the stored account list (with passwords) and of
// an account's folder paths (up to three levels).
QList<BackupAccount> storedBackupAccounts();
QStringList storedFolderArray(const QString& address);

}  // namespace mk
