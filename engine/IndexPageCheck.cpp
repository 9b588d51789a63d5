#include "engine/IndexPageCheck.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QFile>
#include <atomic>
#include <cerrno>

#include "platform/AtomicFile.h"

namespace mk::index_page_check {

namespace {

std::atomic<quint64> checks{0};

QString stampPath(const QString& indexPath) { return indexPath + QStringLiteral(".checked"); }

// The index file as it is now: device, inode, size and change time to the
// nanosecond. Empty when it is not there.
QByteArray signatureOf(const QString& indexPath) {
    struct stat st {};
    if (::stat(QFile::encodeName(indexPath).constData(), &st) != 0) return {};
    return QByteArray::number(quint64(st.st_dev)) + ' ' + QByteArray::number(quint64(st.st_ino)) + ' ' +
           QByteArray::number(qint64(st.st_size)) + ' ' + QByteArray::number(qint64(st.st_mtim.tv_sec)) +
           ' ' + QByteArray::number(qint64(st.st_mtim.tv_nsec)) + ' ' +
           QByteArray::number(qint64(st.st_ctim.tv_sec)) + ' ' +
           QByteArray::number(qint64(st.st_ctim.tv_nsec)) + '\n';
}

bool stampTime(const QString& path, timespec* when) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
    *when = st.st_mtim;
    return true;
}

QByteArray readStamp(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(256) : QByteArray();
}

// Moves what the write-ahead log holds into the file and empties the log.
bool foldLogIn(const QString& indexPath) {
    // The last connection to close folds the log in and removes it: with no
    // log (or an empty one) there is nothing to fold, and no open to pay for.
    struct stat wal {};
    if (::stat(QFile::encodeName(indexPath + QStringLiteral("-wal")).constData(), &wal) != 0
            ? errno == ENOENT
            : wal.st_size == 0)
        return true;
    sqlite3* db = nullptr;
    bool folded = false;
    if (sqlite3_open_v2(QFile::encodeName(indexPath).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
        SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        int busy = 1;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            busy = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
        folded = busy == 0;
    }
    sqlite3_close(db);
    return folded;
}

}  // namespace

bool due(const QString& indexPath) {
    const QString stamp = stampPath(indexPath);
    timespec checkedAt{};
    if (!stampTime(stamp, &checkedAt)) return true;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 age = now - qint64(checkedAt.tv_sec);
    if (age < -86400 || age >= qint64(kEveryDays) * 86400) return true;
    const QByteArray signature = signatureOf(indexPath);
    return signature.isEmpty() || readStamp(stamp) != signature;
}

void passed(const QString& indexPath) {
    ++checks;
    const QByteArray signature = signatureOf(indexPath);
    if (signature.isEmpty() || !replaceFileAtomically(stampPath(indexPath), signature))
        QFile::remove(stampPath(indexPath));
}

void runEnded(const QString& indexPath, bool succeeded) {
    const QString stamp = stampPath(indexPath);
    timespec checkedAt{};
    // No stamp: no check since the last failure, so the next run checks anyway.
    if (!stampTime(stamp, &checkedAt)) return;
    if (!succeeded || !foldLogIn(indexPath)) {
        QFile::remove(stamp);
        return;
    }
    const QByteArray signature = signatureOf(indexPath);
    if (!signature.isEmpty() && readStamp(stamp) == signature) return;  // the run left the file as it was
    const timespec times[2] = {checkedAt, checkedAt};
    if (signature.isEmpty() || !replaceFileAtomically(stamp, signature) ||
        ::utimensat(AT_FDCWD, QFile::encodeName(stamp).constData(), times, 0) != 0)
        QFile::remove(stamp);
}

quint64 checksMade() { return checks.load(); }

}  // namespace mk::index_page_check
