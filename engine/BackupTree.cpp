/*
 * Works out where a message is stored: the account's folder, the year and month folders below it
 * and the file name. Dates are first reduced to a local calendar day, and the folder and the
 * name's date prefix are both written from such a day, so they agree when given the same one.
 * Addresses and Message-IDs pass through the same cleaning step before they become part of a path.
 */
#include "engine/BackupTree.h"

#include <dirent.h>
#include <time.h>

#include <QCryptographicHash>
#include <QFile>

namespace mk::backup_tree {

namespace {
// File names are at most 255 bytes; leave room for the date, the digest and ".eml".
constexpr int kMaxIdBytes = 180;

// Zero-padded decimal, as the "yyyy", "MM" and "dd" date formats write it.
QString padded(int value, int width) { return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0')); }

// Reads the day in the date's own time zone without converting it: a caller that wants the user's
// day passes a local time, as filingDate returns.
LocalDay dayOf(const QDateTime& date) {
    const QDate d = date.date();
    return {d.year(), d.month(), d.day()};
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
    return QDateTime::fromSecsSinceEpoch(0).toLocalTime();
}

void prepareLocalDays() { ::tzset(); }

LocalDay filingDay(const QDateTime& headerDate, const QDateTime& internalDate) {
    const QDateTime& chosen = headerDate.isValid() ? headerDate : internalDate;
    const time_t seconds = chosen.isValid() ? time_t(chosen.toSecsSinceEpoch()) : 0;
    tm local{};
    // The C library counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 is
    // January 2024.
    if (::localtime_r(&seconds, &local)) return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
    return dayOf(filingDate(headerDate, internalDate));  // out of the C library's range
}

QString yearText(const LocalDay& day) { return padded(day.year, 4); }
QString monthText(const LocalDay& day) { return padded(day.month, 2); }

QString messageDirectory(const QString& root, const QDateTime& date) {
    return messageDirectory(root, dayOf(date));
}

QString messageDirectory(const QString& root, const LocalDay& day) {
    return root + QLatin1Char('/') + yearText(day) + QLatin1Char('/') + monthText(day);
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
    // This also stops "." and ".." from acting as path steps: ".." becomes "_." plus the digest.
    if (safe.startsWith(QLatin1Char('.'))) {
        safe[0] = QLatin1Char('_');
        changed = true;
    }
    if (safe.isEmpty()) {
        safe = QStringLiteral("_");
        changed = true;
    }
    // A UTF-16 unit never takes more than three UTF-8 bytes: most IDs need no encoding to know.
    if (safe.size() * 3 > kMaxIdBytes && safe.toUtf8().size() > kMaxIdBytes) {
        while (safe.toUtf8().size() > kMaxIdBytes) safe.chop(1);
        // The loop drops one UTF-16 unit at a time and can stop between the two halves of a
        // surrogate pair; a lone half has no valid UTF-8 form.
        if (!safe.isEmpty() && safe.back().isHighSurrogate()) safe.chop(1);
        changed = true;
    }
    // The digest is taken from the ID as given, not from the cleaned text: "a/b" becomes "a_b~"
    // and 16 hex digits, while "a_b" stays as it is. With it the part is at most 180 + 1 + 16 =
    // 197 bytes.
    if (changed) safe += QLatin1Char('~') + digest(messageId.toUtf8());
    return safe;
}

QString messageFileName(const QDateTime& date, const QString& messageId) {
    return messageFileName(dayOf(date), messageId);
}

QString messageFileName(const LocalDay& day, const QString& messageId) {
    return yearText(day) + monthText(day) + padded(day.day, 2) + QLatin1Char('-') +
           safeIdComponent(messageId) + QStringLiteral(".eml");
}

QSet<QString> namesIn(const QString& directory) {
    QSet<QString> names;
    DIR* dir = ::opendir(QFile::encodeName(directory).constData());
    // A folder that cannot be opened for another reason gives an empty set too, so empty does not
    // prove that nothing is there.
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) names.insert(QFile::decodeName(entry->d_name));
    ::closedir(dir);
    return names;
}

QString contentDerivedId(const QByteArray& message) {
    return QStringLiteral("no-message-id-") + digest(message);
}

}  // namespace mk::backup_tree
