#include "engine/DatedTree.h"

#include "engine/BackupTree.h"

namespace mk {

DatedTree::DatedTree(QString backupFolder, const QString& address)
    : root_(std::move(backupFolder)), accountDirectory_(backup_tree::accountRoot(QString(), address).mid(1)) {
    // The C library answers local days far faster than Qt; it reads TZ here.
    backup_tree::prepareLocalDays();
}

QString DatedTree::monthDirectory(int year, int month) {
    QString& directory = monthDirectories_[year * 100 + month];
    if (directory.isEmpty())
        directory = backup_tree::messageDirectory(accountDirectory_, backup_tree::LocalDay{year, month, 1});
    return directory;
}

QString DatedTree::directoryFor(const mail::ImapMessage& message, const QString&) {
    const backup_tree::LocalDay day = backup_tree::filingDay(message.date, message.internalDate);
    return monthDirectory(day.year, day.month);
}

QString DatedTree::fileNameFor(const mail::ImapMessage& message, const QString& messageId) const {
    return backup_tree::messageFileName(backup_tree::filingDay(message.date, message.internalDate),
                                        messageId);
}

}  // namespace mk
