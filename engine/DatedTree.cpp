/*
 * Files an account's messages by local year and month, and builds the copy request that uses this
 * tree. A placement takes its directory and file name from one filing day, so the two cannot
 * disagree. Month directories are built on first use and kept for the life of the tree.
 */
#include "engine/DatedTree.h"

#include "core/MessageIndex.h"
#include "engine/BackupController.h"
#include "engine/BackupTree.h"
#include "engine/CopyJob.h"

namespace mk {

DatedTree::DatedTree(QString backupFolder, const QString& address)
    : root_(std::move(backupFolder)), accountDirectory_(backup_tree::accountRoot(QString(), address).mid(1)) {
    // The C library answers local days far faster than Qt; it reads TZ here.
    backup_tree::prepareLocalDays();
}

QString DatedTree::monthDirectory(int year, int month) {
    // Year and month share one integer key: May 2016 gives 201605. The lookup inserts an empty
    // string for a new month, which the next lines fill through the reference.
    QString& directory = monthDirectories_[year * 100 + month];
    if (directory.isEmpty())
        directory = backup_tree::messageDirectory(accountDirectory_, backup_tree::LocalDay{year, month, 1});
    return directory;
}

Placement DatedTree::placeAs(const mail::ImapMessage& message, const QString&, const QString& messageId) {
    // One local-time conversion per message serves the folder and the name.
    const backup_tree::LocalDay day = backup_tree::filingDay(message.date, message.internalDate);
    Placement p;
    p.directory = monthDirectory(day.year, day.month);
    if (!messageId.isEmpty()) {
        p.messageId = messageId;
        p.name = backup_tree::messageFileName(day, messageId);
    }
    return p;
}

bool DatedTree::holds(const Placement&, const QString& path) const {
    return path.size() > accountDirectory_.size() && path.startsWith(accountDirectory_) &&
           path.at(accountDirectory_.size()) == QLatin1Char('/');
}

CopyRequest datedTreeRequest(const QString& host, const BackupAccount& account,
                             const std::optional<QStringList>& folders, const QString& backupFolder) {
    // Listing and checkFiles keep their defaults, a full listing without file checks, unless the
    // caller changes them.
    CopyRequest request;
    request.host = host;
    request.address = account.address;
    request.password = account.password;
    request.lookUpPassword = account.lookUpPassword;
    request.folders = folders;
    request.destination = std::make_shared<DatedTree>(backupFolder, account.address);
    request.indexPath = SharedIndex::shared().storePath();
    // MORROWKEEP_SEARCH_INDEX=off: backups leave the search index alone (benchmarks time them both ways).
    if (qEnvironmentVariable("MORROWKEEP_SEARCH_INDEX") != QLatin1String("off"))
        request.searchIndexPath = search_filling::indexBeside(request.indexPath);
    request.rememberFolderState = true;
    return request;
}

}  // namespace mk
