#pragma once
#include <QString>
#include <QStringList>
#include <atomic>

namespace mk {

class MessageIndex;

// A damaged message index never stops the backup for good: it is moved
// aside (never deleted, never overwritten), a fresh index is made the usual
// way and filled from the backup tree, and the next listing of each server
// folder completes the records of the files it finds there (see
// copy_plan::fromTreeOnly).
namespace index_repair {

struct Repair {
    QString asidePath;  // where the damaged index went; empty when it was sound
    QString damage;     // what was wrong with it
    qint64 filesIndexed = 0;
    QString error;  // the index was damaged and could not be set aside or made anew
    bool repaired() const { return !asidePath.isEmpty() && error.isEmpty(); }
};

// Looks at the index at `indexPath`: opens it, and reads every page when
// that check is due (see index_page_check).
// When it is damaged, sets it aside and rebuilds it from the accounts' trees
// under `backupFolder` (`addresses` turn tree folders back into accounts; a
// folder of no listed account is taken by its name). An index that only
// cannot be used now (locked, unreadable, of a newer version) is left as it
// is: the backup reports that itself. `stop` ends a rebuild early; the
// records made so far stay. Any thread.
Repair repairIfDamaged(const QString& indexPath, const QString& backupFolder, const QStringList& addresses,
                       const std::atomic_bool& stop);

// Moves the index file and its -wal, -shm and -journal companions to
// "<indexPath>.damaged-<yyyyMMdd-HHmmss>[-<n>]" (each companion keeps its
// suffix after that), never replacing a file. Returns the new name of the
// index, empty with `error` when it could not be moved.
QString setAside(const QString& indexPath, QString* error);

// Adds a record for every message file of the trees under `backupFolder`
// that has none: the account, the path, the Message-ID from the file's
// header (a message without one: the name its bytes give it), the size and
// the digest of the bytes; no server folder yet. Each file is read once, in
// pieces. `files`: how many records were added.
bool rebuildFromTree(MessageIndex& index, const QString& backupFolder, const QStringList& addresses,
                     const std::atomic_bool& stop, qint64* files, QString* error);

// What the user is told once the index was rebuilt.
QString rebuiltNotice(const Repair& repair);

}  // namespace index_repair
}  // namespace mk
