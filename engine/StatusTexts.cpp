/*
 * Fills run values such as counts, times and causes into fixed English sentences; the functions
 * keep no state between calls.
 */
#include "engine/StatusTexts.h"

#include <QLocale>

#include "core/ShownTime.h"

namespace mk::status_texts {

QString processing(qint64 messageTotal, const QString& folder) {
    // The folder goes in last, so a "%1" within its name stays as it is.
    return QStringLiteral("Processing %1 messages in Folder: %2").arg(messageTotal).arg(folder);
}

QString passedOver(const QString& address) {
    return QStringLiteral(
               "%1 was not backed up: its last sign-in check failed. Check the account again in Preferences, "
               "Accounts.")
        .arg(address);
}

QString tryingAgain(const QString& cause, std::chrono::milliseconds pause) {
    // Divided as a double to keep fractions: 1500 ms shows as 1.5 s.
    return QStringLiteral("%1; trying again in %2 s").arg(cause).arg(double(pause.count()) / 1000.0);
}

QString lastBackup(const QDateTime& when) {
    const QDateTime local = when.toLocalTime();
    // The C locale keeps the day in plain two-digit form, such as 05, whatever the user's locale.
    return QStringLiteral("Last backup: %1 %2 %3")
        .arg(QLocale().toString(local, QStringLiteral("MMM")),
             QLocale::c().toString(local, QStringLiteral("dd")), shownTime(local.time()));
}

QString retryAt(const QDateTime& when) {
    // Shows the hour in the time zone `when` carries; unlike lastBackup, nothing is converted to
    // local time.
    return QStringLiteral("Gmail's limit reached; trying again at %1")
        .arg(when.toString(QStringLiteral("HH:mm")));
}

QString backupFailed(const QString& cause) {
    // A cause that already says the backup stopped gets one prefix, not two.
    static const QString stopped = QStringLiteral("Backup stopped: ");
    // "Backup stopped: disk full" becomes "Backup failed: disk full"; the match is case-sensitive
    // and only at the start.
    return QStringLiteral("Backup failed: %1")
        .arg(cause.startsWith(stopped) ? cause.mid(stopped.size()) : cause);
}

}  // namespace mk::status_texts
