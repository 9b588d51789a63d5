/*
 * Turns an account address, a message's dates and its Message-ID into the folder and file name of
 * its backup, without touching the disk. Addresses and ids both pass through safeIdComponent, so
 * neither can add a level to the path. Dates are taken in local time, so the same message gets the
 * same path while the time zone stays the same.
 */
#include "app/BackupTree.h"

#include <QCryptographicHash>
#include <QLocale>

namespace mk::backup_tree {

namespace {
// File names are at most 255 bytes; leave room for the date, the digest and ".eml".
constexpr int kMaxIdBytes = 180;

QString format(const QDateTime& date, const char* pattern) {
    return QLocale::c().toString(date, QString::fromLatin1(pattern));
}

QString digest(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16));
}
}  // namespace

QString accountRoot(const QString& backupFolder, const QString& address) {
    return backupFolder + QStringLiteral("/Morrowkeep/%1").arg(safeIdComponent(address));
}

QDateTime filingDate(const QDateTime& headerDate, const QDateTime& internalDate) {
    if (headerDate.isValid()) return headerDate.toLocalTime();
    if (internalDate.isValid()) return internalDate.toLocalTime();
    // With neither date valid the message is filed under the epoch: 1969/12 west of UTC, otherwise
    // 1970/01.
    return QDateTime::fromSecsSinceEpoch(0).toLocalTime();
}

QString messageDirectory(const QString& root, const QDateTime& date) {
    return root + QStringLiteral("/%1/%2").arg(format(date, "yyyy"), format(date, "MM"));
}

QString safeIdComponent(const QString& messageId) {
    QString safe;
    safe.reserve(messageId.size());
    bool changed = false;
    for (QChar c : messageId) {
        if (c == QLatin1Char('/') || c == QChar(0) || c.category() == QChar::Other_Control) {
            safe += QLatin1Char('_');
            changed = true;
        } else {
            safe += c;
        }
    }
    if (safe.startsWith(QLatin1Char('.'))) {
        safe[0] = QLatin1Char('_');
        changed = true;
    }
    if (safe.isEmpty()) {
        safe = QStringLiteral("_");
        changed = true;
    }
    // The limit counts UTF-8 bytes: 9 for date and dash, 180 here, 17 for the digest and 4 for the
    // extension make 210.
    if (safe.toUtf8().size() > kMaxIdBytes) {
        while (safe.toUtf8().size() > kMaxIdBytes) safe.chop(1);
        if (!safe.isEmpty() && safe.back().isHighSurrogate()) safe.chop(1);
        changed = true;
    }
    // The digest is taken from the original id, so a/b and a_b still get different names.
    if (changed) safe += QLatin1Char('~') + digest(messageId.toUtf8());
    return safe;
}

QString messageFileName(const QDateTime& date, const QString& messageId) {
    return QStringLiteral("%1-%2.eml").arg(format(date, "yyyyMMdd"), safeIdComponent(messageId));
}

QString contentDerivedId(const QByteArray& message) {
    return QStringLiteral("no-message-id-") + digest(message);
}

}  // namespace mk::backup_tree
