/*
 * Keeps the user's backup folders in a property-list file and picks the one a run works in.
 * chooseForRun() ties the parts together: it loads the list, finds the entry whose path equals the
 * current-folder setting, and opens that entry's bookmark. The list and the setting are stored
 * apart and can disagree; a setting that no entry matches is treated like a missing one. The list
 * is not cached here, so each load reads the file again.
 */
#include "core/BackupLocations.h"

#include <QDir>
#include <QFileInfo>

#include "core/Names.h"
#include "core/PlistFile.h"
#include "core/SettingsStore.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace mk::backup_locations {

namespace {
const QString kBookMarkData = QStringLiteral("BookMarkData");
const QString kFilePath = QStringLiteral("FilePath");
const QString kFileName = QStringLiteral("FileName");

}  // namespace

QString directoryPath() { return paths::applicationSupportDir() + QStringLiteral("/BackupFolder"); }
QString filePath() { return directoryPath() + QStringLiteral("/backup.plist"); }

QList<BackupLocation> getSavedBookmarkForSnapshot() {
    QList<BackupLocation> list;
    if (!QFileInfo(directoryPath()).isDir()) return list;
    const plist::ReadResult result =
        plist::readShaped(filePath(), plist::isListOfDictionaries, QStringLiteral("a list of folders"));
    if (result.status == plist::ReadStatus::Missing) return list;
    if (result.status != plist::ReadStatus::Ok) {
        // Moving the damaged file away frees its name, so a later saveBackupLocations() does not
        // write over what it held.
        plist::setAside(filePath(), result.error);
        return list;
    }
    for (const QVariant& item : result.value.toList()) list << item.toMap();
    return list;
}

QString locationPath(const BackupLocation& entry) { return entry.value(kFilePath).toString(); }
QString locationName(const BackupLocation& entry) { return entry.value(kFileName).toString(); }

bool isAvailable(const BackupLocation& entry) { return QFileInfo(locationPath(entry)).isDir(); }

BackupLocation makeBackupLocation(const QString& folderPath) {
    // Cleaned before the name is taken: "/mnt/disk/" becomes "/mnt/disk" and is named "disk",
    // while with the slash kept fileName() would be empty.
    QString path = QDir::cleanPath(folderPath);
    return BackupLocation{
        {kBookMarkData, QFile::encodeName(path)}, {kFilePath, path}, {kFileName, QFileInfo(path).fileName()}};
}

bool saveBackupLocations(const QList<BackupLocation>& list) {
    // Made with its parents: on a fresh install Application Support may not exist yet,
    // and a chosen folder must not be dropped for that.
    if (!paths::ensureDir(directoryPath())) return false;
    QVariantList array;
    for (const BackupLocation& entry : list) array << entry;
    QString error;
    if (!plist::writeAtomically(filePath(), array, &error)) {
        mkLog(QStringLiteral("Backup folders could not be saved to %1: %2").arg(filePath(), error));
        return false;
    }
    return true;
}

std::optional<BackupLocation> currentBackupLocation(const QList<BackupLocation>& list) {
    const QString current = SettingsStore::standard().stringForKey(keys::BackUpFilePath);
    // Qt compares a null string as equal to an empty one, so without this check a null setting
    // would match an entry that has no "FilePath".
    if (current.isNull()) return std::nullopt;
    for (const BackupLocation& entry : list)
        if (entry.value(kFilePath).toString() == current) return entry;
    return std::nullopt;
}

std::optional<QString> openBackupLocation(const BackupLocation& entry) {
    const QVariant bookmark = entry.value(kBookMarkData);
    // The folder is opened from the bookmark bytes alone, the reverse of the encodeName() in
    // makeBackupLocation(). An entry without such bytes does not open, even when its "FilePath" is
    // a folder that exists.
    if (bookmark.typeId() != QMetaType::QByteArray) return std::nullopt;
    const QString path = QFile::decodeName(bookmark.toByteArray());
    if (path.isEmpty() || !QFileInfo(path).isDir()) return std::nullopt;
    return path;
}

QString RunFolder::reason() const {
    switch (outcome) {
        case Outcome::Opened:
            return QString();
        case Outcome::NoneStored:
            return QStringLiteral("no backup folder is set");
        case Outcome::Unavailable:
            return QStringLiteral("the backup folder %1 is unavailable (is its disk connected?)").arg(path);
        case Outcome::CannotOpen:
            return QStringLiteral("the backup folder %1 cannot be opened").arg(path);
    }
    return QString();
}

RunFolder chooseForRun() {
    const QList<BackupLocation> locations = getSavedBookmarkForSnapshot();
    if (locations.isEmpty()) return {};
    std::optional<BackupLocation> current = currentBackupLocation(locations);
    if (!current) {
        // No folder is marked current (the setting was lost): the newest one the user chose is the best
        // guess.
        current = locations.last();
        // Stored before the folder is tried, so the choice stays current for later runs even if
        // its disk is absent now.
        SettingsStore::standard().setString(keys::BackUpFilePath, locationPath(*current));
        mkLog(QStringLiteral("No current backup folder was set; using %1").arg(locationPath(*current)));
    }
    if (const std::optional<QString> opened = openBackupLocation(*current))
        return {RunFolder::Outcome::Opened, *opened};
    const QString path = locationPath(*current);
    // Reached when the bookmark did not open. If something exists at "FilePath", such as a plain
    // file, the outcome is CannotOpen; if nothing does, it is Unavailable.
    return {QFileInfo::exists(path) ? RunFolder::Outcome::CannotOpen : RunFolder::Outcome::Unavailable, path};
}

}  // namespace mk::backup_locations
