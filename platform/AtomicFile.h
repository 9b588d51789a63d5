#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace mk {

enum class NewFileResult { Written, AlreadyExists, Failed };

// Creates `path` with `bytes` so that the name only ever shows a complete
// file: the bytes go to a hidden temporary file in the same folder, are
// synced to disk, and the temporary file is then renamed to `path` without
// replacing anything already there. The file is private (0600). On failure
// (full disk, no permission) nothing is left behind and `error` says why; the
// temporary file of a writer that was killed is removed by the next process
// that writes into the same folder.
NewFileResult writeNewFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Many new files with the same promise at a fraction of the cost: the bytes
// of each go to a temporary file of its own, all are written before any is
// synced (so their writeback and the journal's commit are shared), and each
// is renamed into place, without replacing anything, only once it is synced.
// One result per file, in order; `errors` gets the reason of each failure
// (empty otherwise).
struct NewFile {
    QString path;
    QByteArray bytes;
};
QList<NewFileResult> writeNewFilesAtomically(const QList<NewFile>& files, QStringList* errors);

// The same as writeNewFileAtomically, but replacing a file already at `path` (the stored lists and
// settings, written whole at every change).
bool replaceFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Gives the file at `from` the name `to` without ever replacing a file
// already there (AlreadyExists then, and `from` stays as it was).
NewFileResult renameWithoutReplacing(const QString& from, const QString& to, QString* error = nullptr);

}  // namespace mk
