#include "platform/PrivateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>

namespace mk::private_files {

namespace {

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;

constexpr int kOpenAttempts = 16;
const QString kNotRegular =
    QStringLiteral("it is not a regular file (a pipe, socket or device); it was left alone");

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// With O_NOFOLLOW, ELOOP means the last part of the name is a link.
QString openErrorText(int err) {
    if (err == ELOOP)
        return QStringLiteral("it is a symbolic link; Morrowkeep does not follow links in its own folders");
    if (err == EISDIR) return QStringLiteral("it is a folder where a file belongs");
    // A pipe without a reader, opened for writing without waiting.
    if (err == ENXIO) return kNotRegular;
    return QString::fromLocal8Bit(std::strerror(err));
}

int failed(QString* error) {
    if (error) *error = openErrorText(errno);
    return -1;
}

// Non-blocking at first: opening a pipe for writing would otherwise wait for
// a reader for ever. The file type is checked on the descriptor itself.
int openExisting(const QByteArray& name, int access, QString* error) {
    const int fd = ::open(name.constData(), access | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return failed(error);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return failed(error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return failed(error);
        }
        errno = EINVAL;
        if (error) *error = kNotRegular;
        return -1;
    }
    if (!(access & O_NONBLOCK)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool isDir(const QByteArray& path) {
    struct stat st;
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir(2) applies the umask, so a folder this call made gets its mode set
// again; one that was there already is left as it is.
bool makeOne(const QByteArray& path, const QString& shown, QString* error) {
    if (::mkdir(path.constData(), kDirMode) == 0) {
        if (::chmod(path.constData(), kDirMode) == 0) return true;
    } else if (errno == EEXIST) {
        if (isDir(path)) return true;
        struct stat st;
        if (::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
            if (error)
                *error = QStringLiteral(
                             "cannot create the folder %1: a symbolic link pointing nowhere is in its place")
                             .arg(shown);
            return false;
        }
        errno = EEXIST;
    }
    if (error) *error = QStringLiteral("cannot create the folder %1: %2").arg(shown, errnoText());
    return false;
}

}  // namespace

bool makeDir(const QString& dir, QString* error) {
    return makeOne(QFile::encodeName(QDir::cleanPath(dir)), dir, error);
}

bool makeDirs(const QString& dir, QString* error) {
    const QString clean = QDir::cleanPath(QDir(dir).absolutePath());
    if (isDir(QFile::encodeName(clean))) return true;
    // From the top down, so each folder made gets the private mode.
    qsizetype from = 1;
    for (;;) {
        const qsizetype slash = clean.indexOf(QLatin1Char('/'), from);
        const QString step = slash < 0 ? clean : clean.left(slash);
        if (!makeOne(QFile::encodeName(step), step, error)) return false;
        if (slash < 0) return true;
        from = slash + 1;
    }
}

int openFile(const QString& path, int flags, QString* error) {
    const QByteArray name = QFile::encodeName(path);
    const int access = flags & ~(O_CREAT | O_EXCL);
    // The name can only change between the two calls so often; past that
    // someone is playing with it, and the open fails rather than spins.
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        const int fd =
            ::open(name.constData(), access | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode);
        if (fd >= 0) {
            // Made by this call: the mode must not depend on the umask.
            if (::fchmod(fd, kFileMode) == 0) return fd;
            const int saved = errno;
            ::close(fd);
            ::unlink(name.constData());
            errno = saved;
            return failed(error);
        }
        if (errno != EEXIST || (flags & O_EXCL)) return failed(error);
        const int existing = openExisting(name, access, error);
        // Removed between the two calls: try to make it again.
        if (existing >= 0 || errno != ENOENT) return existing;
    }
    if (error) *error = QStringLiteral("it keeps appearing and disappearing; it was left alone");
    errno = EAGAIN;
    return -1;
}

int openExistingForReading(const QString& path, QString* error) {
    return openExisting(QFile::encodeName(path), O_RDONLY, error);
}

}  // namespace mk::private_files
