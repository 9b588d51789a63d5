#pragma once
#include <QString>

// The user's mail, passwords' neighbours and logs live in files nobody else
// may read, whatever umask the session was started with: folders are made
// 0700 and files 0600. Folders and files that already exist keep the mode
// their owner gave them.
namespace mk::private_files {

// Makes `dir` and every missing folder above it, each made one 0700. True when
// `dir` is a folder afterwards; otherwise false with `error` saying why.
bool makeDirs(const QString& dir, QString* error = nullptr);

// Makes `dir` alone (its parent must exist), 0700. True when it is a folder afterwards.
bool makeDir(const QString& dir, QString* error = nullptr);

// Opens `path` with `flags` (O_RDONLY, O_WRONLY or O_RDWR, plus O_APPEND or
// O_TRUNC), creating it 0600 when it is missing; with O_EXCL in `flags` an
// existing file is refused. The descriptor is close-on-exec. Only a regular
// file is opened: a symbolic link at `path` is never followed (anyone could
// have put it in our folders), and a folder, pipe or device there is refused
// without waiting on it. -1 with errno set on failure, and `error` saying why
// in words (without the path, which the caller names).
int openFile(const QString& path, int flags, QString* error = nullptr);

// Opens an existing regular file at `path` for reading, on the same terms as
// openFile; a missing file is -1 with errno ENOENT.
int openExistingForReading(const QString& path, QString* error = nullptr);

}  // namespace mk::private_files
