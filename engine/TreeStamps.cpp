#include "engine/TreeStamps.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include "core/MessageIndex.h"
#include "engine/BackupTree.h"
#include "platform/Log.h"

namespace mk {

namespace {

qint64 nanoseconds(const timespec& t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; }

// The stamp of a folder as it is now; false when it is not a folder.
bool stampNow(const QString& absolute, DirectoryStamp* stamp) {
    struct stat st {};
    if (::stat(QFile::encodeName(absolute).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    stamp->modifiedNs = nanoseconds(st.st_mtim);
    stamp->changedNs = nanoseconds(st.st_ctim);
    return true;
}

// A file system that keeps whole seconds cannot tell a folder changed in the
// second its stamp was taken from the stamped one: such a stamp is not kept
// as it is, so the next run reads the folder once (as git treats its "racy"
// entries).
bool coarseAndRecent(const DirectoryStamp& stamp, qint64 nowNs) {
    constexpr qint64 kSecond = 1000000000;
    return stamp.modifiedNs % kSecond == 0 && stamp.changedNs % kSecond == 0 &&
           std::max(stamp.modifiedNs, stamp.changedNs) >= nowNs - 2 * kSecond;
}

// The subfolders of a folder, hidden ones (temporary names) left out.
QStringList subdirectories(const QString& absolute) {
    QStringList names;
    DIR* dir = ::opendir(QFile::encodeName(absolute).constData());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const QString name = QFile::decodeName(entry->d_name);
        if (entry->d_type == DT_DIR ||
            (entry->d_type == DT_UNKNOWN && QFileInfo(absolute + '/' + name).isDir()))
            names << name;
    }
    ::closedir(dir);
    return names;
}

QString parentOf(const QString& path) { return path.left(std::max<qsizetype>(0, path.lastIndexOf('/'))); }

}  // namespace

TreeStamps::TreeStamps(QString root, const QString& account)
    : root_(std::move(root)),
      account_(account),
      accountDirectory_(backup_tree::accountRoot(QString(), account).mid(1)) {}

bool TreeStamps::check(const MessageIndex& index, QString* error) {
    gone_.clear();
    // A backup folder that is gone (an unmounted disk) is the run's to
    // report; nothing of it is stamped or forgotten here.
    if (!QFileInfo(root_).isDir()) return true;
    QString readError;
    const QList<DirectoryStamp> stamps = index.directoryStamps(account_, root_, &readError);
    if (!readError.isEmpty()) {
        if (error) *error = readError;
        return false;
    }
    hadStamps_ = !stamps.isEmpty();

    // The names in each folder read, read once.
    QHash<QString, QSet<QString>> namesByFolder;
    const auto noteIfGone = [&](const QString& path) {
        const QString folder = parentOf(path);
        auto names = namesByFolder.find(folder);
        if (names == namesByFolder.end())
            names = namesByFolder.insert(folder, backup_tree::namesIn(root_ + '/' + folder));
        if (!names->contains(path.mid(folder.size() + 1))) gone_ << path;
    };
    if (!hadStamps_) {
        changed_ = true;
        if (!index.forEachFileUnder(account_, accountDirectory_, noteIfGone, error)) return false;
    } else {
        for (const DirectoryStamp& stamp : stamps) {
            DirectoryStamp now;
            if (stampNow(root_ + '/' + stamp.directory, &now) && now.modifiedNs == stamp.modifiedNs &&
                now.changedNs == stamp.changedNs)
                continue;
            changed_ = true;
            if (!index.forEachFileUnder(account_, stamp.directory, noteIfGone, error)) return false;
        }
    }
    // Only a check that went through lets end() stamp the tree.
    checked_ = true;
    if (!gone_.isEmpty())
        mkLog(QStringLiteral("%1 file(s) recorded in the index are gone from the backup folder %2; every "
                             "folder of %3 is listed whole to store them again")
                  .arg(gone_.size())
                  .arg(root_, account_));
    return true;
}

bool TreeStamps::beginWriting(MessageIndex& index, QString* error) {
    if (!checked_ || writing_) return true;
    writing_ = true;
    if (!hadStamps_) return true;
    hadStamps_ = false;
    return index.replaceDirectoryStamps(account_, root_, {}, error);
}

bool TreeStamps::end(MessageIndex& index, bool complete, QString* error, qsizetype* removed) {
    if (removed) *removed = 0;
    if (!checked_) return true;
    checked_ = false;  // once per run
    QStringList stillGone;
    for (const QString& path : std::as_const(gone_))
        if (!QFileInfo::exists(root_ + '/' + path)) stillGone << path;
    if (complete && !stillGone.isEmpty() && QFileInfo(root_).isDir()) {
        if (!index.removeFileRecords(account_, stillGone, error)) return false;
        mkLog(QStringLiteral("%1 file(s) recorded in the index are gone from the backup folder %2 and their "
                             "messages are no longer in the folders backed up from %3; their records are "
                             "removed")
                  .arg(stillGone.size())
                  .arg(root_, account_));
        if (removed) *removed = stillGone.size();
        stillGone.clear();
    }
    if (!writing_ && !changed_) return true;  // the stamps hold as they are

    // Folders that still miss recorded files get a stamp that never holds:
    // the next run reads them again.
    QSet<QString> unsettled;
    for (const QString& path : std::as_const(stillGone)) unsettled.insert(parentOf(path));
    const qint64 nowNs = QDateTime::currentMSecsSinceEpoch() * 1000000;
    QList<DirectoryStamp> stamps;
    const QString accountRoot = root_ + '/' + accountDirectory_;
    for (const QString& year : subdirectories(accountRoot)) {
        for (const QString& month : subdirectories(accountRoot + '/' + year)) {
            DirectoryStamp stamp;
            stamp.directory = accountDirectory_ + '/' + year + '/' + month;
            DirectoryStamp now;
            if (!unsettled.remove(stamp.directory) && stampNow(root_ + '/' + stamp.directory, &now) &&
                !coarseAndRecent(now, nowNs)) {
                stamp.modifiedNs = now.modifiedNs;
                stamp.changedNs = now.changedNs;
            }
            stamps << stamp;
        }
    }
    for (const QString& directory : std::as_const(unsettled)) stamps << DirectoryStamp{directory, 0, 0};
    if (stamps.isEmpty() && !hadStamps_) return true;  // nothing stored, nothing to forget
    return index.replaceDirectoryStamps(account_, root_, stamps, error);
}

}  // namespace mk
