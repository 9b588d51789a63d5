#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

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

bool processIsGone(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH; }

// A writer killed mid-write leaves its temporary file behind, under a name no
// later writer reuses. The first write of this process into a folder removes
// those whose process is gone; one listing per folder keeps it cheap.
void sweepOnce(const QString& folder) {
    static std::mutex mutex;
    static QSet<QString> swept;
    {
        const std::lock_guard lock(mutex);
        if (swept.contains(folder)) return;
        swept.insert(folder);
    }
    static const QRegularExpression temporary(QStringLiteral(R"(^\..+\.(\d+)\.\d+\.part$)"));
    const QStringList names = QDir(folder).entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        const QRegularExpressionMatch match = temporary.match(name);
        if (match.hasMatch() && processIsGone(match.captured(1).toLongLong()))
            ::unlink(QFile::encodeName(folder + QLatin1Char('/') + name).constData());
    }
}

enum class Rename { NoReplace, Replace };

NewFileResult writeThroughTemporary(const QString& path, const QByteArray& bytes, Rename mode,
                                    QString* error) {
    sweepOnce(QFileInfo(path).absolutePath());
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

QList<NewFileResult> writeNewFilesAtomically(const QList<NewFile>& files, QStringList* errors) {
    QList<NewFileResult> results(files.size(), NewFileResult::Failed);
    if (errors) *errors = QStringList(files.size());
    auto fail = [&](qsizetype i, const char* step) {
        if (errors) (*errors)[i] = failure(step, files[i].path);
    };
    // Each file's own writeback starts as soon as its bytes are written, and
    // each is then synced on its own: the first fsync(2) commits the journal
    // for all of them, so the others only wait for bytes already on their
    // way. Unlike one syncfs(2), nothing here waits for what other programs
    // left to write on the same file system (a build, a download), which can
    // take seconds. Open files are held for a window of the list at a time.
    constexpr qsizetype kWindow = 256;
    for (qsizetype from = 0; from < files.size(); from += kWindow) {
        const qsizetype to = std::min(files.size(), from + kWindow);
        QList<QByteArray> temps(to - from);
        QList<int> fds(to - from, -1);
        for (qsizetype i = from; i < to; ++i) {
            sweepOnce(QFileInfo(files[i].path).absolutePath());
            const QByteArray temp = QFile::encodeName(temporaryNameFor(files[i].path));
            const int fd = private_files::openFile(QFile::decodeName(temp), O_WRONLY | O_EXCL);
            if (fd < 0) {
                fail(i, "cannot create");
                continue;
            }
            if (!writeFully(fd, files[i].bytes)) {
                fail(i, "cannot write");
                ::close(fd);
                ::unlink(temp.constData());
                continue;
            }
            // Only a hint: fsync below is what makes the bytes durable.
            ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            temps[i - from] = temp;
            fds[i - from] = fd;
        }
        for (qsizetype i = from; i < to; ++i) {
            const int fd = fds[i - from];
            if (fd < 0) continue;
            const QByteArray& temp = temps[i - from];
            const bool synced = ::fsync(fd) == 0;
            ::close(fd);
            if (!synced) {
                fail(i, "cannot write");
                ::unlink(temp.constData());
                continue;
            }
            if (renameNoReplace(temp, QFile::encodeName(files[i].path)) == 0) {
                results[i] = NewFileResult::Written;
                continue;
            }
            const bool exists = errno == EEXIST;
            fail(i, "cannot rename into");
            ::unlink(temp.constData());
            results[i] = exists ? NewFileResult::AlreadyExists : NewFileResult::Failed;
        }
    }
    return results;
}

NewFileResult writeNewFileAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    return writeThroughTemporary(path, bytes, Rename::NoReplace, error);
}

bool replaceFileAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    return writeThroughTemporary(path, bytes, Rename::Replace, error) == NewFileResult::Written;
}

NewFileResult renameWithoutReplacing(const QString& from, const QString& to, QString* error) {
    if (renameNoReplace(QFile::encodeName(from), QFile::encodeName(to)) == 0) return NewFileResult::Written;
    const bool exists = errno == EEXIST;
    if (error) *error = failure("cannot rename into", to);
    return exists ? NewFileResult::AlreadyExists : NewFileResult::Failed;
}

}  // namespace mk
