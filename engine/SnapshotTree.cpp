#include "engine/SnapshotTree.h"

#include <QStringList>

#include "engine/BackupTree.h"

namespace mk {

SnapshotTree::SnapshotTree(QString backupFolder, const QString& address, QChar delimiter)
    : root_(std::move(backupFolder)),
      accountDirectory_(QStringLiteral("SnapShot/") + backup_tree::safeIdComponent(address)),
      delimiter_(delimiter) {}

QString SnapshotTree::folderDirectory(const QString& folder) const {
    QString directory = accountDirectory_;
    for (const QString& component : folder.split(delimiter_, Qt::SkipEmptyParts))
        directory += QLatin1Char('/') + backup_tree::safeIdComponent(component);
    return directory;
}

QString SnapshotTree::directoryFor(const mail::ImapMessage&, const QString& folder) {
    auto it = folderDirectories_.find(folder);
    if (it == folderDirectories_.end()) it = folderDirectories_.insert(folder, folderDirectory(folder));
    return *it;
}

QString SnapshotTree::fileNameFor(const mail::ImapMessage&, const QString& messageId) const {
    return backup_tree::safeIdComponent(messageId) + QStringLiteral(".eml");
}

}  // namespace mk
