#include "engine/IndexRepair.h"

#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/MessageIndex.h"
#include "engine/BackupTree.h"
#include "engine/ContentDigest.h"
#include "engine/IndexPageCheck.h"
#include "mail/ImapCommands.h"
#include "platform/AtomicFile.h"
#include "platform/Log.h"

namespace mk::index_repair {

namespace {

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

// The index's companions, moved with it: SQLite would otherwise read an old
// WAL into the fresh index.
const char* const kCompanions[] = {"-wal", "-shm", "-journal"};

bool exists(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Records are saved in groups: one transaction for each.
constexpr qsizetype kGroup = 2000;

// One message file read once: its digest and size, and its header's fields.
struct FileFacts {
    QString digest;
    qint64 size = 0;
    QString messageId;
};

bool readFacts(const QString& path, FileFacts* facts) {
    QByteArray header;
    if (!fileDigest(path, &facts->digest, &facts->size, &header)) return false;
    facts->messageId = mail::messageHeaderOf(header).messageID;
    // A message without a Message-ID is named, and recorded, after its bytes.
    if (facts->messageId.isEmpty())
        facts->messageId = QStringLiteral("no-message-id-") + facts->digest.left(16);
    return true;
}

// The name a message was planned under, when its file carries the digest a
// taken name adds ("<yyyyMMdd>-<id>-<8 hex>.eml" for "<yyyyMMdd>-<id>.eml").
QString plannedName(const QString& name, const QString& messageId) {
    static const QRegularExpression dated(QStringLiteral(R"(^(\d{4})(\d{2})(\d{2})-)"));
    const QRegularExpressionMatch m = dated.match(name);
    if (!m.hasMatch()) return name;
    const backup_tree::LocalDay day{m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()};
    const QString planned = backup_tree::messageFileName(day, messageId);
    static const QRegularExpression withDigest(QStringLiteral(R"(^(.*)-[0-9a-f]{8}\.eml$)"));
    const QRegularExpressionMatch d = withDigest.match(name);
    if (name != planned && d.hasMatch() && d.captured(1) + QStringLiteral(".eml") == planned) return planned;
    return name;
}

}  // namespace

QString setAside(const QString& indexPath, QString* error) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // A name no earlier set-aside index, nor any of its companions, has.
    QString aside;
    for (int n = 1; n <= 1000 && aside.isEmpty(); ++n) {
        const QString candidate = indexPath + QStringLiteral(".damaged-") + stamp +
                                  (n == 1 ? QString() : QStringLiteral("-%1").arg(n));
        bool free = !exists(candidate);
        for (const char* suffix : kCompanions) free = free && !exists(candidate + QLatin1String(suffix));
        if (free) aside = candidate;
    }
    QString why = QString::fromLocal8Bit(std::strerror(EEXIST));
    if (aside.isEmpty() || renameWithoutReplacing(indexPath, aside, &why) != NewFileResult::Written) {
        if (error)
            *error = QStringLiteral("The damaged message index %1 could not be moved aside: %2")
                         .arg(indexPath, why);
        return {};
    }
    for (const char* suffix : kCompanions) {
        const QString companion = indexPath + QLatin1String(suffix);
        if (exists(companion) && renameWithoutReplacing(companion, aside + QLatin1String(suffix), &why) !=
                                     NewFileResult::Written) {
            // The index is aside already; its companion must not meet the fresh one.
            if (error) *error = QStringLiteral("%1 could not be moved aside: %2").arg(companion, why);
            return {};
        }
    }
    return aside;
}

bool rebuildFromTree(MessageIndex& index, const QString& backupFolder, const QStringList& addresses,
                     const std::atomic_bool& stop, qint64* files, QString* error) {
    qint64 added = 0;
    if (files) *files = 0;
    const QString trees = backupFolder + QStringLiteral("/Morrowkeep");
    // The tree's folder name of each account, back to its address.
    QHash<QString, QString> accountOf;
    for (const QString& address : addresses)
        accountOf.insert(QFileInfo(backup_tree::accountRoot(backupFolder, address)).fileName(), address);
    const QStringList accountDirectories =
        QDir(trees).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QString& directory : accountDirectories) {
        const QString account = accountOf.value(directory, directory);
        // A file that has its record keeps it.
        QSet<QString> recorded;
        if (!index.forEachStoredFile(
                account, [&](const QString& path, const QString&, qint64, quint64) { recorded.insert(path); },
                error))
            return false;
        QList<FolderInfo> group;
        auto save = [&] {
            if (!index.addRecords(group, error)) return false;
            added += group.size();
            group.clear();
            return true;
        };
        // Only the dated folders are the tree's: <yyyy>/<MM>/*.eml, no links.
        QDirIterator it(trees + QLatin1Char('/') + directory, {QStringLiteral("*.eml")},
                        QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext() && !stop) {
            const QString absolute = it.next();
            const QString path = absolute.mid(backupFolder.size() + 1);
            if (path.count(QLatin1Char('/')) != 4 || recorded.contains(path)) continue;
            FileFacts facts;
            if (!readFacts(absolute, &facts)) {
                mkLog(QStringLiteral("%1 could not be read; it has no index record").arg(absolute));
                continue;
            }
            FolderInfo record;
            record.account = account;
            record.folderName = QStringLiteral("");  // no server folder known yet
            record.messageId = facts.messageId;
            record.path = path;
            const QString name = it.fileName();
            record.slot = path.left(path.size() - name.size()) + plannedName(name, facts.messageId);
            record.size = facts.size;
            record.digest = facts.digest;
            group.append(std::move(record));
            if (group.size() >= kGroup && !save()) return false;
        }
        if (!save()) return false;
        if (files) *files = added;
    }
    return true;
}

Repair repairIfDamaged(const QString& indexPath, const QString& backupFolder, const QStringList& addresses,
                       const std::atomic_bool& stop) {
    Repair repair;
    if (!exists(indexPath)) return repair;
    QString why;
    IndexProblem problem = IndexProblem::None;
    bool checked = false;
    {
        // Opening reads the file's header and layout; every page is read
        // only when the check is due.
        std::unique_ptr<MessageIndex> index = MessageIndex::open(indexPath, &why, &problem);
        if (index && index_page_check::due(indexPath)) {
            checked = true;
            if ((problem = index->checkPages(&why)) != IndexProblem::None)
                why = QStringLiteral("The message index %1 fails its check: %2").arg(indexPath, why);
        }
    }
    if (checked && problem == IndexProblem::None) index_page_check::passed(indexPath);
    if (problem != IndexProblem::Damaged) return repair;
    // Said of a file that stays where it is; this one is moved.
    why.remove(QStringLiteral("; it was left as it is"));
    repair.damage = why;
    repair.asidePath = setAside(indexPath, &repair.error);
    if (repair.asidePath.isEmpty()) return repair;
    mkLog(QStringLiteral("%1. It was moved to %2").arg(why, repair.asidePath));
    // Made anew the usual way: the same layout as any new index.
    std::unique_ptr<MessageIndex> fresh = MessageIndex::open(indexPath, &repair.error);
    if (!fresh) return repair;
    repair.error.clear();
    if (!rebuildFromTree(*fresh, backupFolder, addresses, stop, &repair.filesIndexed, &repair.error))
        return repair;
    mkLog(QStringLiteral("The message index was rebuilt from %1: %2 message file(s) recorded")
              .arg(backupFolder)
              .arg(repair.filesIndexed));
    return repair;
}

QString rebuiltNotice(const Repair& repair) {
    return QStringLiteral(
               "The message index was damaged and set aside as %1; it was rebuilt from the backup folder "
               "(%2 message files). The backup goes on and downloads only what the folder lacks.")
        .arg(repair.asidePath)
        .arg(repair.filesIndexed);
}

}  // namespace mk::index_repair
