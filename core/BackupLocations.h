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

// An entry's "FilePath" and "FileName".
QString locationPath(const BackupLocation& entry);
QString locationName(const BackupLocation& entry);

// Whether the entry's folder is there now. An absent one (a disk that is not
// plugged in) stays in the list: nothing ever drops an entry for that.
bool isAvailable(const BackupLocation& entry);

// A new entry for a folder the user just chose (path without trailing slash).
BackupLocation makeBackupLocation(const QString& folderPath);

// Writes the whole list atomically; false when it could not be written.
bool saveBackupLocations(const QList<BackupLocation>& list);

// The first entry whose "FilePath" equals the "BackUpFilePath" setting.
std::optional<BackupLocation> currentBackupLocation(const QList<BackupLocation>& list);

// The folder the entry's bookmark leads to, when it still exists as a folder.
std::optional<QString> openBackupLocation(const BackupLocation& entry);

// The folder a backup, snapshot, restore or verify uses, opened; or why there
// is none.
struct RunFolder {
    enum class Outcome {
        Opened,       // `path` is the folder, there now
        NoneStored,   // the list is empty: the caller may ask for a folder
        Unavailable,  // `path` is not there (usually a disk that is not connected)
        CannotOpen,   // `path` is there but does not open as a folder
    };
    Outcome outcome = Outcome::NoneStored;
    QString path;

    bool opened() const { return outcome == Outcome::Opened; }
    // Why nothing was opened, as a clause the caller puts after its own words
    // ("Backup stopped: ..."); empty when the folder was opened.
    QString reason() const;
};

// The current entry, or the newest one when none is marked current (that one
// then becomes current, and the log says so), opened. Never makes a folder:
// an absent one is left absent.
RunFolder chooseForRun();

}  // namespace backup_locations
}  // namespace mk
