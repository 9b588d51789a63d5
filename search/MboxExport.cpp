/*
 * Turns a list of message files into one mbox file. The write function reads each message whole,
 * has entry frame and quote it, and appends the result to a hidden temporary file beside the
 * target. Only after the last message is written and synced does that file take the target's name.
 * Failures up to the sync go through one cleanup path, later ones remove the temporary file
 * themselves.
 */
#include "search/MboxExport.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>

#include "platform/AtomicFile.h"
#include "platform/PrivateFiles.h"

namespace mk::mbox {

namespace {

// Skips leading '>' first, so already quoted lines match too: ">>From a" has 8 bytes, i stops at
// 2, and the remaining 6 begin with "From ". The space counts, so a "From:" header does not match.
bool isFromLine(const char* line, qsizetype length) {
    qsizetype i = 0;
    while (i < length && line[i] == '>') ++i;
    return length - i >= 5 && std::memcmp(line + i, "From ", 5) == 0;
}

bool writeAll(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // A write may take only part of the bytes, so the loop goes on from where it stopped.
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= n;
    }
    return true;
}

}  // namespace

// An invalid date becomes "Thu Jan 1 00:00:00 1970"; the C locale keeps day and month names
// English.
QByteArray entry(const QByteArray& message, const QDateTime& date) {
    // asctime's form, in UTC, as mail programs write it.
    const QDateTime utc = (date.isValid() ? date : QDateTime::fromSecsSinceEpoch(0)).toUTC();
    QByteArray out = "From MAILER-DAEMON " +
                     QLocale::c().toString(utc, QStringLiteral("ddd MMM d HH:mm:ss yyyy")).toLatin1() + '\n';
    out.reserve(out.size() + message.size() + message.size() / 100 + 2);
    qsizetype start = 0;
    while (start < message.size()) {
        qsizetype end = message.indexOf('\n', start);
        // One past the line break, so the break is copied with its line; a last line without one
        // ends at the message's size.
        end = end < 0 ? message.size() : end + 1;
        if (isFromLine(message.constData() + start, end - start)) out += '>';
        out.append(message.constData() + start, end - start);
        start = end;
    }
    if (!message.endsWith('\n')) out += '\n';
    out += '\n';
    return out;
}

bool write(const QList<Message>& messages, const QString& target, bool replace, QString* error) {
    const QFileInfo info(target);
    if (info.exists() && !replace) {
        *error = QStringLiteral("%1 exists; choose another name").arg(target);
        return false;
    }
    if (info.isDir()) {
        *error = QStringLiteral("%1 is a folder").arg(target);
        return false;
    }
    // In the target's own folder, so the rename stays within one file system.
    const QString temporary =
        info.absolutePath() + QStringLiteral("/.%1.%2.part")
                                  .arg(info.fileName())
                                  .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    QString why;
    const int fd = private_files::openFile(temporary, O_WRONLY | O_EXCL, &why);
    if (fd < 0) {
        *error = QStringLiteral("%1 cannot be written: %2").arg(target, why);
        return false;
    }
    // Callers build the reason before this runs, so closing and removing cannot change the errno
    // it reports.
    auto abandon = [&](const QString& reason) {
        ::close(fd);
        QFile::remove(temporary);
        *error = reason;
        return false;
    };
    for (const Message& m : messages) {
        QFile file(m.path);
        if (!file.open(QIODevice::ReadOnly))
            return abandon(QStringLiteral("%1 cannot be read: %2").arg(m.path, file.errorString()));
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return abandon(QStringLiteral("%1 cannot be read: %2").arg(m.path, file.errorString()));
        if (!writeAll(fd, entry(bytes, m.date)))
            return abandon(QStringLiteral("%1 cannot be written: %2")
                               .arg(target, QString::fromLocal8Bit(std::strerror(errno))));
    }
    // Synced before the rename, so the target's name is not given to data still unwritten.
    if (::fsync(fd) != 0)
        return abandon(QStringLiteral("%1 cannot be written: %2")
                           .arg(target, QString::fromLocal8Bit(std::strerror(errno))));
    ::close(fd);
    if (replace) {
        if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) == 0)
            return true;
        *error = QStringLiteral("%1 cannot be written: %2")
                     .arg(target, QString::fromLocal8Bit(std::strerror(errno)));
        QFile::remove(temporary);
        return false;
    }
    // The target may have appeared since the check at the top, so this rename must not replace it.
    if (renameWithoutReplacing(temporary, target, &why) == NewFileResult::Written) return true;
    QFile::remove(temporary);
    *error = QStringLiteral("%1 cannot be written: %2")
                 .arg(target, why.isEmpty() ? QStringLiteral("it exists") : why);
    return false;
}

}  // namespace mk::mbox
