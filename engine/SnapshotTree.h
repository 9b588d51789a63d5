#pragma once
#include <QHash>

#include "engine/Destination.h"

namespace mk {

// The snapshot tree: SnapShot/<address>/<server folder path>/<Message-ID>.eml
// under the backup folder, one directory per component of the folder's path.
// Unlike the backup tree, a message is filed under each folder it is copied from.
class SnapshotTree : public Destination {
  public:
    SnapshotTree(QString backupFolder, const QString& address, QChar delimiter = QLatin1Char('/'));
    QString root() const override { return root_; }
    // In the folder's own directory: each folder keeps its own copies.
    bool holds(const Placement& p, const QString& path) const override;
    // Each folder directory keeps the folder's real name and its messages'
    // flags, keywords and arrival times: enough to restore it without the index.
    std::optional<FolderMetadata> describeFolder(const QString& folder) const override;

    // The folder's directory relative to the backup folder. Each component is
    // made safe on its own, so a hostile folder name never leaves the tree.
    QString folderDirectory(const QString& folder) const;

  protected:
    Placement placeAs(const mail::ImapMessage& message, const QString& folder,
                      const QString& messageId) override;

  private:
    QString root_;
    QString accountDirectory_;
    QChar delimiter_;
    QHash<QString, QString> folderDirectories_;
};

}  // namespace mk
