/*
 * Holds the files of an account's backup tree against the index, from disk to record only: a
 * record without a file is not reported. The records are loaded into a hash keyed by path relative
 * to the root, then each listed file is looked up in it. A match may go on to differenceOf(),
 * which reads and digests the whole file.
 */
#include "engine/TreeAudit.h"

#include <QDir>
#include <QDirIterator>
#include <QHash>

#include "engine/BackupTree.h"
#include "engine/ContentDigest.h"
#include "engine/StoreWriter.h"

namespace mk::tree_audit {

QString differenceOf(const QString& absolute, const FolderInfo& record, QString* digest) {
    QString read;
    qint64 size = -1;
    if (!fileDigest(absolute, &read, &size)) return QStringLiteral("%1 cannot be read").arg(absolute);
    if (digest) *digest = read;
    // The digest is of the bytes that were stored, so it alone decides where
    // there is one; the size the server listed then only names the damage.
    if (!record.digest.isEmpty() && read == record.digest) return {};
    // A negative recorded size skips this test. After a digest mismatch, 900 bytes against a
    // recorded 1000 is reported as a size difference; equal sizes go on to the digest message.
    if (record.size >= 0 && size != record.size)
        return QStringLiteral("%1 has %2 bytes; the server's message has %3")
            .arg(absolute)
            .arg(size)
            .arg(record.size);
    if (!record.digest.isEmpty())
        return QStringLiteral("%1 differs from the message that was stored (its digest changed)")
            .arg(absolute);
    return {};
}

bool audit(const QString& root, const QString& account, const MessageIndex& index,
           const QSet<QString>& alreadyChecked, bool checkRecorded, Findings* findings, QString* error) {
    const QString tree = backup_tree::accountRoot(root, account);
    const QString prefix = tree.mid(root.size() + 1) + QLatin1Char('/');
    QHash<QString, FolderInfo> records;
    QString readError;
    if (!index.forEachRecord(
            account,
            [&](const FolderInfo& r) {
                if (r.path.startsWith(prefix)) records.insert(r.path, r);
            },
            &readError)) {
        if (error) *error = readError;
        return false;
    }
    QStringList files;
    for (QDirIterator it(tree, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString path = it.next();
        const QString name = it.fileName();
        // A writer's temporary file, or a damaged copy kept aside by a repair.
        if ((name.startsWith(QLatin1Char('.')) && name.endsWith(QStringLiteral(".part"))) ||
            isDamagedName(name))
            continue;
        files << path;
    }
    // Directory iteration has no set order; sorting makes the findings come out the same each
    // time.
    files.sort();
    for (const QString& path : files) {
        const QString relative = path.mid(root.size() + 1);
        const auto record = records.constFind(relative);
        if (record == records.cend()) {
            findings->unknown << path;
            continue;
        }
        if (!checkRecorded || alreadyChecked.contains(relative)) continue;
        ++findings->checked;
        const QString difference = differenceOf(path, *record);
        if (!difference.isEmpty()) findings->damaged << difference;
    }
    return true;
}

}  // namespace mk::tree_audit
