#pragma once
#include <QByteArray>
#include <QChar>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

namespace mk {

// What a snapshot keeps beside the message files of one server folder, so a
// restore can put them back without the message index: the folder's name as
// the server spells it (its directory name may have been made safe for the
// file system, or shortened), and per file the message's flags, keywords and
// arrival time. One small JSON Lines file per folder directory, documented
// in the README as a stored format.
struct FolderFileFacts {
    int flags = 0;  // MessageFlag bits
    QStringList keywords;
    QDateTime internalDate;  // invalid: not known
};

struct FolderMetadata {
    QString folder;                         // the server folder's path, as the server names it
    QChar delimiter = QLatin1Char('/');     // the server's, which split the path into directories
    QHash<QString, FolderFileFacts> files;  // by file name in the folder's directory
};

namespace folder_metadata {

// Starts with a dot, which no message file name does (a Message-ID's leading
// dot is replaced when it names a file), and does not end in ".eml".
inline const QString kFileName = QStringLiteral(".morrowkeep-folder.jsonl");
inline constexpr int kVersion = 1;
// A file larger than this is not read: no folder needs that much to describe it.
inline constexpr qint64 kMaxBytes = 64 * 1024 * 1024;
// A folder name longer than this is not believed.
inline constexpr int kMaxFolderLength = 1000;

QByteArray toJson(const FolderMetadata& metadata);
// The metadata the bytes describe; nothing, with `why`, when they are not
// such a file (bad JSON, wrong types, a name that is no plain file name, a
// folder name with control characters, a newer version). Keywords that are
// no valid IMAP keyword are dropped and named in `dropped`.
std::optional<FolderMetadata> fromJson(const QByteArray& bytes, QString* why, QStringList* dropped = nullptr);

// The file of the folder directory `directory` (absolute). Nothing with an
// empty `why` when there is none; nothing with `why` when it cannot be read
// or is damaged. A link is never followed.
std::optional<FolderMetadata> read(const QString& directory, QString* why);

// Writes `metadata` as the directory's file, keeping what the old file said
// of files still in the directory that `metadata` does not mention (messages
// gone from the server since, whose files stay). Atomic and private (0600).
bool update(const QString& directory, const FolderMetadata& metadata, QString* error);

// A name of a message file in the folder's own directory: no path, no leading dot, ".eml".
bool isMessageFileName(const QString& name);

}  // namespace folder_metadata

}  // namespace mk
