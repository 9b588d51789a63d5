#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/FileIo.h"
#include "platform/PrivateFiles.h"

namespace mk {

namespace {

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

// Renames without ever replacing an existing file. Falls back to link+unlink
// where the file system has no RENAME_NOREPLACE, and to a checked rename
// where it has no hard links either.
int renameNoReplace(const QByteArray& from, const QByteArray& to) {
    if (::syscall(SYS_renameat2, AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    if (errno == EEXIST) return -1;
    struct stat st;
    if (::stat(to.constData(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.constData(), to.constData());
}

QString failure(const char* step, const QString& path) {
    return QStringLiteral("%1 %2: %3")
        .arg(QString::fromLatin1(step), path, QString::fromLocal8Bit(std::strerror(errno)));
}

// A name no other writer uses, in this process (the counter) or another (the
// pid), so two writers of the same file never rename each other's bytes.
QString temporaryNameFor(const QString& path) {
    static std::atomic<quint64> counter{0};
    const QFileInfo info(path);
    return QStringLiteral("%1/.%2.%3.%4.part")
        .arg(info.absolutePath(), info.fileName())
        .arg(qint64(::getpid()))
        .arg(++counter);
}

enum class Rename { NoReplace, Replace };

NewFileResult writeThroughTemporary(const QString& path, const QByteArray& bytes, Rename mode,
                                    QString* error) {
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = QFile::encodeName(temporaryNameFor(path));
    const int fd = private_files::openFile(QFile::decodeName(temp), O_WRONLY | O_EXCL);
    if (fd < 0) {
        if (error) *error = failure("cannot create", path);
        return NewFileResult::Failed;
    }
    const bool written = writeFully(fd, bytes) && ::fsync(fd) == 0;
    const int savedErrno = errno;
    ::close(fd);
    if (!written) {
        errno = savedErrno;
        if (error) *error = failure("cannot write", path);
        ::unlink(temp.constData());
        return NewFileResult::Failed;
    }
    const int renamed = mode == Rename::NoReplace ? renameNoReplace(temp, target)
                                                  : ::rename(temp.constData(), target.constData());
    if (renamed != 0) {
        const bool exists = errno == EEXIST;
        if (error) *error = failure("cannot rename into", path);
        ::unlink(temp.constData());
        return exists ? NewFileResult::AlreadyExists : NewFileResult::Failed;
    }
    return NewFileResult::Written;
}

}  // namespace

NewFileResult writeNewFileAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    return writeThroughTemporary(path, bytes, Rename::NoReplace, error);
}

bool replaceFileAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    return writeThroughTemporary(path, bytes, Rename::Replace, error) == NewFileResult::Written;
}

}  // namespace mk
