#pragma once
#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace mk {

// One stored backup folder: "BookMarkData" (the folder's absolute path as
// bytes), "FilePath" (the path as text) and "FileName" (its last component).
using BackupLocation = QVariantMap;

// The list of folders the user chose as backup destinations, kept in
// Application Support/BackupFolder/backup.plist as an XML property-list array.
namespace backup_locations {

QString directoryPath();
QString filePath();

// The list as stored; empty when there is none. A damaged file is moved
// aside (kept, with a time stamp in its name) and reads as empty.
QList<BackupLocation> getSavedBookmarkForSnapshot();

// The stored list without entries whose folder is gone; the pruned list is
// written back unless it is empty (then the file is left as it was).
QList<BackupLocation> refreshBackupLocations();

// A new entry for a folder the user just chose (path without trailing slash).
BackupLocation makeBackupLocation(const QString& folderPath);

// Writes the whole list atomically; false when it could not be written.
bool saveBackupLocations(const QList<BackupLocation>& list);

// The first entry whose "FilePath" equals the "BackUpFilePath" setting.
std::optional<BackupLocation> currentBackupLocation(const QList<BackupLocation>& list);

// The folder the entry's bookmark leads to, when it still exists as a folder.
std::optional<QString> openBackupLocation(const BackupLocation& entry);

}  // namespace backup_locations
}  // namespace mk
