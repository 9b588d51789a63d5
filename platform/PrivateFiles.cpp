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

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

bool isDir(const QByteArray& path) {
    struct stat st;
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir(2) applies the umask, so a folder this call made gets its mode set
// again; one that was there already is left as it is.
bool makeOne(const QByteArray& path, const QString& shown, QString* error) {
    if (::mkdir(path.constData(), kDirMode) == 0) {
        if (::chmod(path.constData(), kDirMode) == 0) return true;
    } else if (errno == EEXIST && isDir(path)) {
        return true;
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

int openFile(const QString& path, int flags) {
    const QByteArray name = QFile::encodeName(path);
    const int access = flags & ~(O_CREAT | O_EXCL);
    for (;;) {
        const int fd = ::open(name.constData(), access | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
        if (fd >= 0) {
            // Made by this call: the mode must not depend on the umask.
            if (::fchmod(fd, kFileMode) == 0) return fd;
            const int saved = errno;
            ::close(fd);
            ::unlink(name.constData());
            errno = saved;
            return -1;
        }
        if (errno != EEXIST || (flags & O_EXCL)) return -1;
        const int existing = ::open(name.constData(), access | O_CLOEXEC);
        // Removed between the two calls: try to make it again.
        if (existing >= 0 || errno != ENOENT) return existing;
    }
}

}  // namespace mk::private_files
