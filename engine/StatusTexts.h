#pragma once
#include <QDateTime>
#include <QString>
#include <chrono>

// The texts the backup run shows on the status menu, the toolbar and in
// notifications. Users' settings files hold some of them, so they stay exact.
namespace mk::status_texts {

inline const QString MakeBackupNow = QStringLiteral("Make backup now");
inline const QString CancelBackup = QStringLiteral("Cancel backup");
inline const QString CancelBackupPending = QStringLiteral("Cancel backup...");
inline const QString PleaseOpenPreference = QStringLiteral("Please, open preference...");
inline const QString Unsuccessful = QStringLiteral("Last backup was unsuccessful, try again!");
inline const QString Cancelling = QStringLiteral("Cancelling backup...");
inline const QString BackupStarted = QStringLiteral("Backup started");
inline const QString BackupSuccessful = QStringLiteral("Backup successful");
inline const QString BackupCancelled = QStringLiteral("Backup cancelled");
inline const QString LimitReached = QStringLiteral(
    "Backup interrupted: Gmail's daily limit for this account was reached. The next backup continues "
    "where this one stopped");

// "Processing %d messages in Folder: %@"
QString processing(qint64 messageTotal, const QString& folder);

// The alert of an account whose last sign-in check failed, so it is not backed up.
QString passedOver(const QString& address);

// "<cause>; trying again in 10 s"
QString tryingAgain(const QString& cause, std::chrono::milliseconds pause);

// "Last backup: Dec 15 19:08": abbreviated month of the user's locale,
// two-digit day and the locale's time with the minutes padded. The stored
// "LastBackUpTime" keeps whatever text was written, older forms included.
QString lastBackup(const QDateTime& when);

// "Gmail's limit reached; trying again at 14:30": another run starts by itself then.
QString retryAt(const QDateTime& when);

// "Backup failed: <cause>", with one prefix when the cause begins "Backup stopped: ".
QString backupFailed(const QString& cause);

}  // namespace mk::status_texts
