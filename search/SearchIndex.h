#pragma once
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "search/MimeDocument.h"

struct sqlite3;
struct sqlite3_stmt;

namespace mk {

// One message for the index: its file and what the message index knows of it.
struct IndexEntry {
    QString path;  // absolute
    qint64 size = -1;
    qint64 modified = 0;     // mtime, seconds
    QStringList folders;     // the server folders it is known to be in (the one it was stored from)
    QStringList labels;      // Gmail's labels
    QDateTime fallbackDate;  // when the message has no readable Date (internal date, mtime)
    MimeDocument document;
};

// One search result, as lists and the command line show it.
struct SearchHit {
    qint64 id = 0;
    QString path;
    QDateTime date;
    QString from;
    QString subject;
    QStringList labels;  // Gmail's labels by name ("Inbox", "Work"), or the folders
};

// A server folder a file (absolute path) was met in.
struct FileInFolder {
    QString path;
    QString folder;
};

// The full-text index of the backup, in a SQLite file of its own beside the
// message index (Documents/Morrowkeep-search.sqlite): a table of the files
// (path, date, sender, subject, labels; what result lists show), the labels
// and folders by name, and a contentless FTS5 table of the words (the text
// itself is not kept twice: the .eml files have it). A file indexed again
// leaves its old words behind under a row id never used again, which no
// query returns; --reindex starts afresh. One connection per thread.
class SearchIndex {
  public:
    static QString defaultPath();  // beside the message index
    // A file SQLite calls damaged is set aside (as <name>.damaged-<time>) and
    // a new one made: everything in it comes again from the .eml files.
    static std::unique_ptr<SearchIndex> open(const QString& path, QString* error);
    ~SearchIndex();
    SearchIndex(const SearchIndex&) = delete;
    SearchIndex& operator=(const SearchIndex&) = delete;

    // Adds or replaces the entries, in one transaction. A file indexed
    // again keeps the folders it was known to be in besides the entry's.
    bool add(const QList<IndexEntry>& entries, QString* error);
    // Whether the file is indexed as it is now (same size and mtime).
    bool holds(const QString& path, qint64 size, qint64 modified) const;

    // What label: and in: find follows the server. A message's label keys
    // are its Gmail labels; its folders count too when it has none (any
    // IMAP server: a folder is all there is), and Gmail's own folders
    // ("[Gmail]/Spam") always. Gmail's labels tell every change, folders are
    // learnt as backups meet the message in them.
    // New Gmail labels of a file already indexed (a label given or taken away).
    bool setLabels(const QString& path, const QStringList& labels, QString* error);
    // Files met in folders, in one transaction. Those not indexed (yet) are
    // put in `notIndexed` (when given) and changed nothing.
    bool addFolders(const QList<FileInFolder>& met, QList<FileInFolder>* notIndexed, QString* error);
    // Which files a backup run met in which folders, for keepMetMembers. Kept
    // on this connection only, in a temporary table on disk: a full backup
    // meets every message in two folders (200,000 paths at 100,000
    // messages), too many to hold in memory.
    bool noteMet(const QList<FileInFolder>& met, QString* error);
    // Files gone from the backup were not met anywhere.
    bool forgetMet(const QStringList& paths, QString* error);
    // Folders listed whole: of the files below `under` (a folder, absolute),
    // those in one of these folders but not noted as met in it now leave it.
    bool keepMetMembers(const QString& under, const QSet<QString>& folders, QString* error);
    // The page cache of this connection, in KiB (SQLite's cache_size).
    bool setCacheSize(int kib, QString* error);
    // Files gone from the backup leave the index, in one transaction.
    bool remove(const QStringList& paths, QString* error);
    // Removes every file below `under` (absolute) that is not in `present`;
    // how many in `removed`.
    bool keepOnly(const QString& under, const QSet<QString>& present, qint64* removed, QString* error);
    // Empties the index (every table), for a rebuild.
    bool clear(QString* error);
    qint64 count() const;

    // The ids of the matches, newest first; false with `error` for a query
    // that is not one.
    bool search(const QString& query, qint64 limit, QList<qint64>* ids, QString* error) const;
    // The hits of these ids, in the same order (an id no longer there is left out).
    QList<SearchHit> hits(const QList<qint64>& ids) const;

    // Small facts kept in the file: how far a catch-up got.
    QString value(const QString& key) const;
    bool setValue(const QString& key, const QString& value, QString* error);

    QString filePath() const { return path_; }

  private:
    static std::unique_ptr<SearchIndex> openFile(const QString& path, QString* why, bool* damaged);
    SearchIndex(sqlite3* db, QString path);
    bool exec(const char* sql, QString* error) const;
    QString lastError() const;
    bool commitOrRollBack(bool ok, QString* error);
    bool ensureMetTable(QString* error);

    sqlite3* db_;
    QString path_;
    mutable sqlite3_stmt* holdsQuery_ = nullptr;
    mutable sqlite3_stmt* hitQuery_ = nullptr;
    bool metTable_ = false;
};

// What is shown as a message's labels: Gmail's labels (system ones by name),
// or its folders when there are none.
QStringList shownLabels(const QStringList& folders, const QStringList& labels);

}  // namespace mk
