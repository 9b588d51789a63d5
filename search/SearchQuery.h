#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace mk {

// A query in the words people know from Gmail's search box: free words and
// "quoted phrases" (every one must be there), from:, to: (also Cc), cc:,
// subject:, label:, in:, before:/after: (yyyy/mm/dd or yyyy-mm-dd, in local
// time; after: includes the day), has:attachment, and "-" in front of any
// of them to exclude it. It is turned into one SQL statement whose user
// parts are all bound values; every word goes into the FTS5 expression as a
// quoted string, so no input can change what the statement or the
// expression does.
struct SearchQuery {
    QString sql;          // selects the ids of the matches, in no order (see firstIdOf)
    QVariantList values;  // bound in order (?1, ?2, ...)
    qint64 limit = 0;     // the newest this many; 0: all
    QString error;        // why the text is not a query; empty when it is

    // `limit` 0 means every match.
    static SearchQuery parse(const QString& text, qint64 limit);

    // How the index files a label or folder name, and how label:/in: name it:
    // case-blind, Gmail's system labels ("\\Inbox") and folders
    // ("[Gmail]/Sent Mail") under their short names, spaces as "-".
    static QStringList labelKeys(const QString& labelOrFolder);
    static QString labelKey(const QString& word);
    // Whether a key names All Mail: queries take it as every message but
    // Spam and Trash, so the index files no key for it.
    static bool isAllMailKey(const QString& key);
    // A message's id in the index is its date (seconds since the epoch) shifted
    // left by kIdSequenceBits, plus a count among messages of the same second
    // (a few bits: FTS5 stores the gaps between ids, small gaps take fewer bytes;
    // more messages of one second than that take the next free ids after it):
    // ordering by id is ordering by date, which FTS5 and SQLite do without a
    // sort, and before:/after: are ranges of ids. The first id of a second:
    static qint64 firstIdOf(qint64 seconds);
    static constexpr int kIdSequenceBits = 4;
    // The label key of messages with attachments (has:attachment); no label
    // a query names has a leading backslash (labelKey drops it).
    static inline const QString kAttachmentKey = QStringLiteral("\\attachment");

    // The FTS5 string for a word or phrase: quoted, inner quotes doubled.
    static QString ftsString(const QString& words);
};

}  // namespace mk
