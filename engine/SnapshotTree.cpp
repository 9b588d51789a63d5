/*
 * Plans where a snapshot's messages go, as paths relative to the backup folder, without touching
 * the disk. placeAs takes its directory from folderDirectory, and holds tests a path against such
 * a placement.
 */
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
    // Split before cleaning, so the delimiter still separates directories; with "/" as delimiter,
    // "A//B" gives the same directory as "A/B".
    for (const QString& component : folder.split(delimiter_, Qt::SkipEmptyParts))
        directory += QLatin1Char('/') + backup_tree::safeIdComponent(component);
    return directory;
}

bool SnapshotTree::holds(const Placement& p, const QString& path) const {
    // For a directory "X", "X2/a.eml" fails the slash test and "X/Sub/a.eml" fails the last
    // search.
    return path.size() > p.directory.size() && path.startsWith(p.directory) &&
           path.at(p.directory.size()) == QLatin1Char('/') &&
           path.indexOf(QLatin1Char('/'), p.directory.size() + 1) < 0;
}

std::optional<FolderMetadata> SnapshotTree::describeFolder(const QString& folder) const {
    FolderMetadata metadata;
    metadata.folder = folder;
    metadata.delimiter = delimiter_;
    return metadata;
}

Placement SnapshotTree::placeAs(const mail::ImapMessage&, const QString& folder, const QString& messageId) {
    auto it = folderDirectories_.find(folder);
    // Worked out once per folder, then reused for its other messages.
    if (it == folderDirectories_.end()) it = folderDirectories_.insert(folder, folderDirectory(folder));
    Placement p;
    p.directory = *it;
    // Without a Message-ID, only the directory is set.
    if (!messageId.isEmpty()) {
        p.messageId = messageId;
        p.name = backup_tree::safeIdComponent(messageId) + QStringLiteral(".eml");
    }
    return p;
}

}  // namespace mk
