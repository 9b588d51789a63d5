#pragma once
#include <QByteArray>
#include <QString>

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

// The same, but replacing a file already at `path` (the stored lists and
// settings, written whole at every change).
bool replaceFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);

}  // namespace mk
