/*
 * Keeps a full-text index of backed-up mail in a SQLite file and answers searches over it. One id
 * ties a message together: it is docs.id, the rowid in words and the doc column of labels. Changes
 * to messages open a transaction, work through Labelling and retire, and end in commitOrRollBack,
 * so a failed batch leaves nothing half done. A search takes two steps: search() turns the text
 * into sorted ids, then hits() reads the rows to show. noteMet and forgetMet keep a temporary
 * table of what was met where, which keepMetMembers compares with the stored folders.
 */
#include "search/SearchIndex.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QVariant>
#include <algorithm>
#include <functional>

#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PrivateFiles.h"
#include "search/SearchQuery.h"

namespace mk {

namespace {

// Stored in the file as user_version. A new, empty file has 0 there, so this must stay different
// from 0, or openFile would take such a file for a finished index and create no tables.
constexpr int kLayout = 3;

// Bump kLayout when this changes: an index of another layout is rebuilt.
const char* const kSchema = R"(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS docs(
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  date INTEGER NOT NULL,
  sender TEXT, subject TEXT,
  labels TEXT, folders TEXT,
  attachment INTEGER NOT NULL DEFAULT 0,
  size INTEGER, mtime INTEGER);
CREATE TABLE IF NOT EXISTS retired(id INTEGER PRIMARY KEY);
CREATE TABLE IF NOT EXISTS labels(name TEXT NOT NULL, doc INTEGER NOT NULL, PRIMARY KEY(name, doc)) WITHOUT ROWID;
CREATE VIRTUAL TABLE IF NOT EXISTS words USING fts5(
  sender, recipients, subject, attachments, body,
  content='', columnsize=0, tokenize='unicode61 remove_diacritics 2');
)";

// Owns one prepared statement and finalizes it when it goes out of scope. Check ok() before
// relying on its results: after a failed prepare, get() is null.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql) {
        ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK;
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    // A copy would finalize the same statement twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return ok_; }
    sqlite3_stmt* get() const { return stmt_; }
    // Unlike run(), this clears the bound values too, so a parameter not bound again is NULL
    // instead of the last row's value.
    void reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

  private:
    sqlite3_stmt* stmt_ = nullptr;
    bool ok_ = false;
};

void bindText(sqlite3_stmt* s, int i, const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy: utf8 is gone when this function returns,
    // before the statement is stepped. Parameters count from 1.
    sqlite3_bind_text(s, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

// Copies the text out, so the result outlives the next step or reset of the statement. Columns,
// unlike parameters, count from 0. A NULL column gives an empty string.
QString columnText(sqlite3_stmt* s, int i) {
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                             sqlite3_column_bytes(s, i));
}

// Runs a prepared statement to its end; false on error.
bool run(sqlite3_stmt* s) {
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    }
    // Reset on failure as well, so that the statement can be bound and run again. The bindings
    // stay, and the outcome is judged by the rc of the last step.
    sqlite3_reset(s);
    return rc == SQLITE_DONE;
}

}  // namespace

namespace {

// How lists are stored in one column: "Inbox" and "Work" become "Inbox\nWork". split() reverses
// it, and skips empty parts so that an empty column gives an empty list, not a list with one empty
// name.
QString joined(const QStringList& list) { return list.join(QLatin1Char('\n')); }
QStringList split(const QString& text) { return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

// The slash belongs to the prefix: "[Gmail]/Spam" matches, a folder called just "[Gmail]" does
// not. Gmail uses the second spelling for some accounts.
bool isGmailFolder(const QString& folder) {
    return folder.startsWith(QLatin1String("[Gmail]/")) || folder.startsWith(QLatin1String("[Google Mail]/"));
}

// A folder's label keys; none for All Mail, which queries work out (nearly
// every message is in it: its keys were most of the table).
QStringList folderKeys(const QString& folder) {
    return SearchQuery::isAllMailKey(SearchQuery::labelKey(folder)) ? QStringList()
                                                                    : SearchQuery::labelKeys(folder);
}

// The label keys of a message (see SearchIndex::setLabels), without has:attachment's.
QStringList keysOf(const QStringList& folders, const QStringList& labels) {
    QStringList keys;
    for (const QString& l : labels) keys << SearchQuery::labelKeys(l);
    // With the label "Work" and the folders "INBOX" and "[Gmail]/Spam", the keys are those of
    // "Work" and "[Gmail]/Spam"; without labels, those of both folders. The list may hold a key
    // twice, which is harmless: inserts ignore duplicates and deleting an absent key succeeds.
    for (const QString& f : folders)
        if (labels.isEmpty() || isGmailFolder(f)) keys << folderKeys(f);
    return keys;
}

// A file's row, as label changes need it.
struct Row {
    qint64 id = 0;
    QStringList folders;
    QStringList labels;
};

// The statements that label changes run, prepared once per transaction.
class Labelling {
  public:
    explicit Labelling(sqlite3* db)
        : find_(db, "SELECT id, folders, labels FROM docs WHERE path = ?1"),
          update_(db, "UPDATE docs SET folders = ?2, labels = ?3 WHERE id = ?1"),
          // By the whole key: the table is keyed (name, doc), so a row is found
          // without reading the table through.
          drop_(db, "DELETE FROM labels WHERE name = ?1 AND doc = ?2"),
          add_(db, "INSERT OR IGNORE INTO labels(name, doc) VALUES(?1, ?2)") {}
    bool ok() const { return find_.ok() && update_.ok() && drop_.ok() && add_.ok(); }

    // Looks the path up afresh on each call, so it sees what the current transaction has already
    // changed. A path that is not indexed gives nullopt.
    std::optional<Row> find(const QString& path) {
        bindText(find_.get(), 1, path);
        std::optional<Row> row;
        if (sqlite3_step(find_.get()) == SQLITE_ROW)
            row = Row{sqlite3_column_int64(find_.get(), 0), split(columnText(find_.get(), 1)),
                      split(columnText(find_.get(), 2))};
        // The values were copied out above, since the column pointers do not survive the reset.
        // The reset also ends the read, so that the statement holds nothing open when the caller
        // writes and commits.
        find_.reset();
        return row;
    }

    // A row's folders and labels as `after` says (`before`: as they were;
    // empty for a new row), and its label keys made to follow.
    bool set(const Row& before, const Row& after) {
        bool ok = update(after);
        // The keys are compared, not the labels, because the rule in keysOf can change keys
        // without their label or folder changing: when a message gets its first Gmail label, the
        // keys of its ordinary folders go. From labels A, B to B, C, only A's keys are dropped and
        // only C's added, unless they share some.
        const QStringList old = keysOf(before.folders, before.labels);
        const QStringList now = keysOf(after.folders, after.labels);
        QStringList added;
        for (const QString& k : old)
            if (!now.contains(k)) ok = ok && drop(k, after.id);
        for (const QString& k : now)
            if (!old.contains(k)) added << k;
        return ok && addKeys(after.id, added);
    }

    // The label keys of a row just inserted with its folders and labels.
    bool addKeys(const Row& row) { return addKeys(row.id, keysOf(row.folders, row.labels)); }

    // A folder the row was not in yet: only that folder's keys can be new, and
    // none go (each message met in a second folder comes here, one at a time).
    bool addFolder(Row row, const QString& folder) {
        // `row` is a copy, so the caller's row keeps its old folders. The caller must have checked
        // that the folder is not in the list yet, or it would be stored twice.
        row.folders << folder;
        if (!update(row)) return false;
        // An ordinary folder of a message with Gmail labels is recorded in docs but gets no key,
        // as in keysOf. Should the labels go later, set() works its keys out from that column.
        return row.labels.isEmpty() || isGmailFolder(folder) ? addKeys(row.id, folderKeys(folder)) : true;
    }

    bool addKeys(qint64 id, const QStringList& keys) {
        bool ok = true;
        for (const QString& k : keys) {
            bindText(add_.get(), 1, k);
            sqlite3_bind_int64(add_.get(), 2, id);
            // The first failure stops further inserts; the caller then rolls the transaction back,
            // so keys already added do not stay.
            ok = ok && run(add_.get());
        }
        return ok;
    }

    // Deleting a key that is not there counts as success, so callers need not know which keys the
    // row really has.
    bool drop(const QString& key, qint64 id) {
        bindText(drop_.get(), 1, key);
        sqlite3_bind_int64(drop_.get(), 2, id);
        return run(drop_.get());
    }

  private:
    // The row's folders and labels columns as `row` has them.
    bool update(const Row& row) {
        sqlite3_bind_int64(update_.get(), 1, row.id);
        bindText(update_.get(), 2, joined(row.folders));
        bindText(update_.get(), 3, joined(row.labels));
        return run(update_.get());
    }

    // The constructor prepares these in the order they are declared here, and they are finalized
    // with the object. Each is reset after use, so that it can serve row after row.
    Statement find_, update_, drop_, add_;
};

// The rows of the files below a folder: a range of the path index.
class RowsUnder {
  public:
    RowsUnder(sqlite3* db, const QString& under)
        : s_(db, "SELECT id, path, folders, labels FROM docs WHERE path > ?1 AND path < ?2") {
        // Every path that starts with "<under>/" sorts between these two.
        bindText(s_.get(), 1, under + QLatin1Char('/'));
        // '0' is the character right after '/'. For "/b/Mail" the range holds "/b/Mail/1.eml", but
        // not "/b/Mail-old/1.eml", as '-' sorts before '/', nor "/b/Mail0/1.eml".
        bindText(s_.get(), 2, under + QLatin1Char('0'));
    }
    bool ok() const { return s_.ok(); }
    // The statement stays in its scan between calls and is not reset here. Callers therefore keep
    // the object in a block of its own, so that the scan is finalized before they change rows.
    bool next(Row* row, QString* path) {
        if (sqlite3_step(s_.get()) != SQLITE_ROW) return false;
        *row = Row{sqlite3_column_int64(s_.get(), 0), split(columnText(s_.get(), 2)),
                   split(columnText(s_.get(), 3))};
        *path = columnText(s_.get(), 1);
        return true;
    }

  private:
    Statement s_;
};

// Rows leave the index (inside a transaction).
bool retire(sqlite3* db, const QList<Row>& rows) {
    Labelling labelling(db);
    Statement dropDoc(db, "DELETE FROM docs WHERE id = ?1");
    // Its words stay behind in the FTS5 table (it keeps no text to delete
    // them by): the id is never given out again.
    Statement retired(db, "INSERT OR IGNORE INTO retired(id) VALUES(?1)");
    bool ok = labelling.ok() && dropDoc.ok() && retired.ok();
    for (const Row& row : rows) {
        if (!ok) break;
        sqlite3_bind_int64(dropDoc.get(), 1, row.id);
        sqlite3_bind_int64(retired.get(), 1, row.id);
        // The attachment key is dropped by itself because keysOf leaves it out. A row listed twice
        // does no harm: the second round deletes nothing and its retired id is ignored.
        ok = run(dropDoc.get()) && run(retired.get()) && labelling.drop(SearchQuery::kAttachmentKey, row.id);
        for (const QString& k : keysOf(row.folders, row.labels)) ok = ok && labelling.drop(k, row.id);
    }
    return ok;
}

}  // namespace

QStringList shownLabels(const QStringList& folders, const QStringList& labels) {
    QStringList shown;
    // Each label is copied, as its leading backslashes are cut off: "\Inbox" is shown as "Inbox".
    // A label of backslashes alone leaves nothing and is skipped.
    for (QString label : labels) {
        while (label.startsWith(QLatin1Char('\\'))) label.remove(0, 1);
        if (!label.isEmpty()) shown << label;
    }
    // Tested after the cutting, so labels that all came out empty fall back to the folders too.
    if (shown.isEmpty()) shown = folders;
    return shown;
}

QString SearchIndex::defaultPath() {
    return paths::documentsDir() + QStringLiteral("/Morrowkeep-search.sqlite");
}

SearchIndex::SearchIndex(sqlite3* db, QString path) : db_(db), path_(std::move(path)) {}

SearchIndex::~SearchIndex() {
    // Before the close: sqlite3_close refuses a connection that still has unfinalized statements
    // and would leave it open. Finalizing a query that was never prepared does nothing.
    sqlite3_finalize(holdsQuery_);
    sqlite3_finalize(hitQuery_);
    sqlite3_close(db_);
}

bool SearchIndex::exec(const char* sql, QString* error) const {
    char* message = nullptr;
    // SQLite runs the statements in `sql` one by one and stops at the first that fails. A BEGIN
    // among them then stays in force, so the caller has to roll back.
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    if (error) *error = message ? QString::fromUtf8(message) : lastError();
    sqlite3_free(message);
    return false;
}

QString SearchIndex::lastError() const { return QString::fromUtf8(sqlite3_errmsg(db_)); }

std::unique_ptr<SearchIndex> SearchIndex::open(const QString& path, QString* error) {
    QString why;
    bool damaged = false;
    // A failed openFile has closed its connection by the time it returns, so the file can be
    // renamed below.
    if (auto index = openFile(path, &why, &damaged)) return index;
    if (damaged) {
        const QString aside = path + QStringLiteral(".damaged-") +
                              QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QString moveError;
        if (renameWithoutReplacing(path, aside, &moveError) == NewFileResult::Written) {
            // A log left under the old name could be taken for the new file's own when it is
            // opened.
            for (const char* companion : {"-wal", "-shm"}) QFile::remove(path + QLatin1String(companion));
            mkLog(
                QStringLiteral("The search index was damaged (%1); it was set aside as %2 and is built again")
                    .arg(why, aside));
            // Tried once more only. If this fails too, `why` holds the new cause for the message
            // below, and nothing further is set aside.
            if (auto index = openFile(path, &why, &damaged)) return index;
        } else {
            why += QStringLiteral("; it could not be set aside: ") + moveError;
        }
    }
    if (error) *error = QStringLiteral("The search index %1 cannot be opened: %2").arg(path, why);
    return nullptr;
}

std::unique_ptr<SearchIndex> SearchIndex::openFile(const QString& path, QString* why, bool* damaged) {
    sqlite3* db = nullptr;
    auto fail = [&](const QString& cause) -> std::unique_ptr<SearchIndex> {
        *why = cause;
        // The low byte is the primary code: SQLITE_CORRUPT_VTAB (267) becomes SQLITE_CORRUPT (11).
        // Before SQLite has been asked to open the file, db is null and the file does not count as
        // damaged, so a folder that cannot be made does not get an index set aside.
        const int code = db ? (sqlite3_extended_errcode(db) & 0xff) : SQLITE_OK;
        *damaged = code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
        return nullptr;
    };
    QString problem;
    // All before the last slash: "/b/index.sqlite" gives "/b". A bare file name gives an empty
    // string, and no folder is made.
    const QString folder = path.section(QLatin1Char('/'), 0, -2);
    if (!folder.isEmpty() && !private_files::makeDirs(folder, &problem)) return fail(problem);
    // Created private (0600) before SQLite opens it; its -wal and -shm files take its mode.
    const int fd = private_files::openFile(path, O_RDWR, &problem);
    if (fd < 0) return fail(problem);
    ::close(fd);
    // No SQLITE_OPEN_CREATE is needed, as the file exists by now and SQLite takes an empty one for
    // an empty database. NOMUTEX leaves out SQLite's own locking, so a connection must not be used
    // by two threads at once. NOFOLLOW refuses a symbolic link.
    const int rc =
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    // Taken over before rc is looked at: SQLite usually hands out a connection even when opening
    // fails, and it must be closed. From here on each return without the index closes it.
    std::unique_ptr<SearchIndex> index(new SearchIndex(db, path));
    if (rc != SQLITE_OK) return fail(index->lastError());
    // The feeder, a catch-up and the window may each hold a connection.
    sqlite3_busy_timeout(db, 10000);
    // Its write-ahead log is folded in as it grows (SQLite's automatic
    // checkpoints), not at every close: a backup run's end would wait for
    // the syncs of a checkpoint, and for the log to be made anew next time.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // WAL lets other connections read while one writes. With synchronous=NORMAL a power cut may
    // lose the last commits but does not damage the file. The negative cache size is in KiB: 32768
    // KiB is 32 MiB.
    if (!index->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-32768",
                     &problem))
        return fail(problem);
    int layout = 0;
    {
        // In a block of its own, so that this read is finalized before the tables are dropped
        // below.
        Statement v(db, "PRAGMA user_version");
        if (!v.ok() || sqlite3_step(v.get()) != SQLITE_ROW) return fail(index->lastError());
        layout = sqlite3_column_int(v.get(), 0);
    }
    // It holds nothing that cannot be made again from the .eml files: one of
    // another layout (or none) is simply built anew.
    if (layout != kLayout) {
        // This transaction is left open on purpose: the second exec creates the tables, sets
        // user_version and commits. A crash in between leaves the old index with its old number,
        // so the next open starts the rebuild again.
        if (!index->exec("BEGIN IMMEDIATE; DROP TABLE IF EXISTS words; DROP TABLE IF EXISTS labels;"
                         "DROP TABLE IF EXISTS docs; DROP TABLE IF EXISTS meta; DROP TABLE IF EXISTS retired",
                         &problem))
            return fail(problem);
        const QByteArray setup =
            QByteArray(kSchema) + "PRAGMA user_version=" + QByteArray::number(kLayout) + ";COMMIT";
        if (!index->exec(setup.constData(), &problem)) {
            index->exec("ROLLBACK", nullptr);
            return fail(problem);
        }
    }
    return index;
}

// The common end of the batches. With `ok` false no COMMIT is tried. The cause is read before the
// ROLLBACK, which would replace SQLite's message. A text already in `error` is taken for the
// cause, so callers should pass an empty string.
bool SearchIndex::commitOrRollBack(bool ok, QString* error) {
    if (ok && exec("COMMIT", error)) return true;
    if (error && error->isEmpty()) *error = lastError();
    if (error) *error = QStringLiteral("The search index %1 could not be saved: %2").arg(path_, *error);
    exec("ROLLBACK", nullptr);
    return false;
}

bool SearchIndex::add(const QList<IndexEntry>& entries, QString* error) {
    if (entries.isEmpty()) return true;
    // IMMEDIATE takes the write lock before anything is read. Another connection cannot change the
    // rows between lookup and update, and waiting for the lock is covered by the busy timeout; a
    // read turned into a write later could fail at once instead.
    if (!exec("BEGIN IMMEDIATE", error)) return false;
    Labelling labelling(db_);
    Statement doc(
        db_,
        "INSERT INTO docs(path, date, sender, subject, attachment, size, mtime, id, folders, labels) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    // Whether an id is given out: to a message here now, or to one indexed before.
    Statement used(db_, "SELECT 1 FROM docs WHERE id = ?1 UNION ALL SELECT 1 FROM retired WHERE id = ?1");
    Statement label(db_, "INSERT OR IGNORE INTO labels(name, doc) VALUES(?1, ?2)");
    Statement words(db_,
                    "INSERT INTO words(rowid, sender, recipients, subject, attachments, body) "
                    "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    bool ok = labelling.ok() && doc.ok() && label.ok() && words.ok() && used.ok();
    for (qsizetype i = 0; ok && i < entries.size(); ++i) {
        const IndexEntry& e = entries[i];
        const MimeDocument& m = e.document;
        QStringList folders = e.folders;
        // The path is unique, so the old row has to go before the new one is inserted. Only its
        // folders are carried over; the Gmail labels are the entry's alone. A path listed twice in
        // one batch also comes here, and the later entry wins.
        if (const std::optional<Row> old = labelling.find(e.path)) {
            for (const QString& f : old->folders)
                if (!folders.contains(f)) folders << f;
            ok = retire(db_, {*old});
        }
        const QDateTime date = m.date.isValid() ? m.date : e.fallbackDate;
        // Without any valid date the message counts as sent at the start of 1970.
        const qint64 seconds = date.isValid() ? date.toSecsSinceEpoch() : 0;
        const qint64 first = SearchQuery::firstIdOf(seconds);
        // The second's first free id; past its own few, the next free one after it.
        qint64 id = first;
        // If F is the second's first id and F and F+1 are taken, the message gets F+2. A file
        // indexed again does not get its old id back: retire has just put it among the retired
        // ones, and words still holds its old text under it.
        for (;; ++id) {
            sqlite3_bind_int64(used.get(), 1, id);
            const int rc = sqlite3_step(used.get());
            used.reset();
            if (rc != SQLITE_ROW) break;
        }
        bindText(doc.get(), 1, e.path);
        sqlite3_bind_int64(doc.get(), 2, seconds);
        sqlite3_bind_int64(doc.get(), 8, id);
        bindText(doc.get(), 3, m.from);
        bindText(doc.get(), 4, m.subject);
        sqlite3_bind_int(doc.get(), 5, m.attachments.isEmpty() ? 0 : 1);
        sqlite3_bind_int64(doc.get(), 6, e.size);
        sqlite3_bind_int64(doc.get(), 7, e.modified);
        bindText(doc.get(), 9, joined(folders));
        bindText(doc.get(), 10, joined(e.labels));
        // The keys come from the merged folders, not from e.folders, so that they match what the
        // folders column now says.
        ok = ok && run(doc.get()) && labelling.addKeys(Row{id, folders, e.labels});
        if (ok && !m.attachments.isEmpty()) {
            bindText(label.get(), 1, SearchQuery::kAttachmentKey);
            sqlite3_bind_int64(label.get(), 2, id);
            ok = run(label.get());
        }
        // The rowid must be the docs id: words keeps no text or path of its own, so this number is
        // the only way from a match back to its file.
        sqlite3_bind_int64(words.get(), 1, id);
        bindText(words.get(), 2, m.from);
        bindText(words.get(), 3, m.to + QLatin1Char(' ') + m.cc);
        bindText(words.get(), 4, m.subject);
        bindText(words.get(), 5, m.attachmentNames().join(QLatin1Char(' ')));
        bindText(words.get(), 6, m.bodyText());
        ok = ok && run(words.get());
    }
    return commitOrRollBack(ok, error);
}

bool SearchIndex::holds(const QString& path, qint64 size, qint64 modified) const {
    // Prepared at the first call and kept for the life of the connection, as the question is asked
    // file by file. If it cannot be prepared, the answer is "not indexed".
    if (!holdsQuery_ &&
        sqlite3_prepare_v2(db_, "SELECT 1 FROM docs WHERE path = ?1 AND size = ?2 AND mtime = ?3", -1,
                           &holdsQuery_, nullptr) != SQLITE_OK)
        return false;
    bindText(holdsQuery_, 1, path);
    sqlite3_bind_int64(holdsQuery_, 2, size);
    sqlite3_bind_int64(holdsQuery_, 3, modified);
    const bool found = sqlite3_step(holdsQuery_) == SQLITE_ROW;
    // Without the reset the read would stay open, and the next call could not bind its values.
    sqlite3_reset(holdsQuery_);
    return found;
}

bool SearchIndex::setLabels(const QString& path, const QStringList& labels, QString* error) {
    if (!exec("BEGIN IMMEDIATE", error)) return false;
    Labelling labelling(db_);
    bool ok = labelling.ok();
    if (ok) {
        // A path that is not indexed is no error: nothing changes, the empty transaction is
        // committed and the result is true.
        if (const std::optional<Row> row = labelling.find(path)) {
            Row after = *row;
            after.labels = labels;
            ok = labelling.set(*row, after);
        }
    }
    return commitOrRollBack(ok, error);
}

bool SearchIndex::addFolders(const QList<FileInFolder>& met, QList<FileInFolder>* notIndexed,
                             QString* error) {
    if (met.isEmpty()) return true;
    if (!exec("BEGIN IMMEDIATE", error)) return false;
    Labelling labelling(db_);
    bool ok = labelling.ok();
    for (qsizetype i = 0; ok && i < met.size(); ++i) {
        // Looked up anew for each item: if a file is listed with two folders, the second lookup
        // already sees the first one added.
        const std::optional<Row> row = labelling.find(met[i].path);
        if (!row) {
            // Appended without clearing the list first, and not undone if the transaction is
            // rolled back later.
            if (notIndexed) notIndexed->append(met[i]);
        } else if (!row->folders.contains(met[i].folder)) {
            ok = labelling.addFolder(*row, met[i].folder);
        }
    }
    return commitOrRollBack(ok, error);
}

bool SearchIndex::ensureMetTable(QString* error) {
    // Callers run this before their BEGIN. Made inside the transaction, the table would vanish
    // with a rollback while metTable_ still said it was there.
    if (metTable_) return true;
    // Keyed by path first: forgetMet drops a path's rows by the key's prefix.
    metTable_ = exec(
        "CREATE TEMP TABLE IF NOT EXISTS met(path TEXT NOT NULL, folder TEXT NOT NULL, "
        "PRIMARY KEY(path, folder)) WITHOUT ROWID",
        error);
    return metTable_;
}

bool SearchIndex::noteMet(const QList<FileInFolder>& met, QString* error) {
    if (met.isEmpty()) return true;
    // Only the temporary table is written: the index file is not locked.
    if (!ensureMetTable(error) || !exec("BEGIN", error)) return false;
    Statement insert(db_, "INSERT OR IGNORE INTO temp.met(path, folder) VALUES(?1, ?2)");
    bool ok = insert.ok();
    for (qsizetype i = 0; ok && i < met.size(); ++i) {
        bindText(insert.get(), 1, met[i].path);
        bindText(insert.get(), 2, met[i].folder);
        ok = run(insert.get());
    }
    return commitOrRollBack(ok, error);
}

bool SearchIndex::forgetMet(const QStringList& paths, QString* error) {
    // Without the table nothing has been noted on this connection, so there is nothing to forget.
    if (paths.isEmpty() || !metTable_) return true;
    if (!exec("BEGIN", error)) return false;
    Statement drop(db_, "DELETE FROM temp.met WHERE path = ?1");
    bool ok = drop.ok();
    for (qsizetype i = 0; ok && i < paths.size(); ++i) {
        bindText(drop.get(), 1, paths[i]);
        ok = run(drop.get());
    }
    return commitOrRollBack(ok, error);
}

// Relies on noteMet having been given, on this same connection, all that was met in `folders`.
// With nothing noted, the files below `under` would leave all of these folders.
bool SearchIndex::keepMetMembers(const QString& under, const QSet<QString>& folders, QString* error) {
    if (folders.isEmpty()) return true;
    if (!ensureMetTable(error) || !exec("BEGIN IMMEDIATE", error)) return false;
    QList<std::pair<Row, Row>> changed;  // before, after
    bool ok;
    {
        Statement met(db_, "SELECT 1 FROM temp.met WHERE path = ?1 AND folder = ?2");
        RowsUnder rows(db_, under);
        ok = rows.ok() && met.ok();
        Row row;
        QString path;
        while (ok && rows.next(&row, &path)) {
            Row after = row;
            // For a file in INBOX, Work and Archive, with INBOX and Work in `folders` and only
            // INBOX noted as met, Work goes. Archive stays, as it was not listed and nothing is
            // known about it.
            after.folders.removeIf([&](const QString& f) {
                if (!folders.contains(f)) return false;
                bindText(met.get(), 1, path);
                bindText(met.get(), 2, f);
                const bool found = sqlite3_step(met.get()) == SQLITE_ROW;
                met.reset();
                return !found;
            });
            // Folders are only taken out, so a different size is enough to tell a change.
            if (after.folders.size() != row.folders.size()) changed.append({row, after});
        }
    }
    // Rows are written only now, with the scan finished and finalized, and both states are kept
    // because set() needs them to find the keys to drop. Memory use grows with the changed files,
    // not with all files below `under`.
    Labelling labelling(db_);
    ok = ok && labelling.ok();
    for (qsizetype i = 0; ok && i < changed.size(); ++i)
        ok = labelling.set(changed[i].first, changed[i].second);
    return commitOrRollBack(ok, error);
}

bool SearchIndex::setCacheSize(int kib, QString* error) {
    // The minus sign makes SQLite read the number as KiB; without it the number would count pages.
    const QByteArray sql = "PRAGMA cache_size=-" + QByteArray::number(kib);
    return exec(sql.constData(), error);
}

bool SearchIndex::remove(const QStringList& paths, QString* error) {
    if (paths.isEmpty()) return true;
    if (!exec("BEGIN IMMEDIATE", error)) return false;
    Labelling labelling(db_);
    QList<Row> rows;
    // Paths that are not indexed are passed over. The rows are read first because retire needs
    // their folders and labels to work out which keys to drop.
    for (const QString& path : paths)
        if (const std::optional<Row> row = labelling.find(path)) rows << *row;
    return commitOrRollBack(labelling.ok() && retire(db_, rows), error);
}

bool SearchIndex::keepOnly(const QString& under, const QSet<QString>& present, qint64* removed,
                           QString* error) {
    if (!exec("BEGIN IMMEDIATE", error)) return false;
    QList<Row> gone;
    bool ok;
    {
        RowsUnder rows(db_, under);
        ok = rows.ok();
        Row row;
        QString path;
        // Paths are compared as exact strings, so `present` must spell them as add() was given
        // them. An empty set removes all files below `under`.
        while (ok && rows.next(&row, &path))
            if (!present.contains(path)) gone << row;
    }
    // Set before the commit, so the number holds only if the method returns true.
    if (removed) *removed = gone.size();
    return commitOrRollBack(ok && retire(db_, gone), error);
}

bool SearchIndex::clear(QString* error) {
    // FTS5's 'delete-all' command empties words, since a contentless table cannot delete its rows
    // one by one without their text. With the words gone no old id can match any more, so retired
    // may be emptied too and its ids given out again. If a step fails, the transaction is still
    // open and is rolled back, without touching the error text.
    return exec(
               "BEGIN IMMEDIATE; DELETE FROM docs; DELETE FROM labels; DELETE FROM meta;"
               "DELETE FROM retired; INSERT INTO words(words) VALUES('delete-all'); COMMIT",
               error) ||
           (exec("ROLLBACK", nullptr), false);
}

qint64 SearchIndex::count() const {
    Statement s(db_, "SELECT count(*) FROM docs");
    // An error gives 0 as well, the same as an empty index.
    return s.ok() && sqlite3_step(s.get()) == SQLITE_ROW ? sqlite3_column_int64(s.get(), 0) : 0;
}

bool SearchIndex::search(const QString& text, qint64 limit, QList<qint64>* ids, QString* error) const {
    // `ids` and `error` must not be null here. A text that cannot be parsed fails before the
    // database is asked, and `ids` keeps what it held.
    const SearchQuery query = SearchQuery::parse(text, limit);
    if (!query.error.isEmpty()) {
        *error = query.error;
        return false;
    }
    const QByteArray sql = query.sql.toUtf8();
    Statement s(db_, sql.constData());
    if (!s.ok()) {
        *error = lastError();
        return false;
    }
    // The typed values are bound, not pasted into the SQL: values[0] goes to ?1, and so on. What
    // is not a string is bound as a whole number.
    for (qsizetype i = 0; i < query.values.size(); ++i) {
        const QVariant& v = query.values[i];
        if (v.typeId() == QMetaType::QString)
            bindText(s.get(), int(i + 1), v.toString());
        else
            sqlite3_bind_int64(s.get(), int(i + 1), v.toLongLong());
    }
    ids->clear();
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) ids->append(sqlite3_column_int64(s.get(), 0));
    // The loop ends on an error as well as at the last row. After an error `ids` may hold part of
    // the matches, so it counts only when the method returns true.
    if (rc != SQLITE_DONE) {
        *error = lastError();
        return false;
    }
    // Ids are dates (SearchQuery::firstIdOf): the highest is the newest.
    std::sort(ids->begin(), ids->end(), std::greater<qint64>());
    // Cut after the sort, so the newest stay: 5, 9, 7 with a limit of 2 gives 9, 7. The limit is
    // the parsed query's, not the argument itself, and 0 or less means no cut.
    if (query.limit > 0 && ids->size() > query.limit) ids->resize(query.limit);
    return true;
}

QList<SearchHit> SearchIndex::hits(const QList<qint64>& ids) const {
    QList<SearchHit> list;
    // Kept for later calls like holdsQuery_. If it cannot be prepared, the list is empty and no
    // error is reported.
    if (!hitQuery_ &&
        sqlite3_prepare_v2(db_, "SELECT path, date, sender, subject, labels, folders FROM docs WHERE id = ?1",
                           -1, &hitQuery_, nullptr) != SQLITE_OK)
        return list;
    for (const qint64 id : ids) {
        sqlite3_bind_int64(hitQuery_, 1, id);
        if (sqlite3_step(hitQuery_) == SQLITE_ROW)
            list.append({id, columnText(hitQuery_, 0),
                         QDateTime::fromSecsSinceEpoch(sqlite3_column_int64(hitQuery_, 1)),
                         columnText(hitQuery_, 2), columnText(hitQuery_, 3),
                         shownLabels(split(columnText(hitQuery_, 5)), split(columnText(hitQuery_, 4)))});
        // After the columns were copied into the hit, and also when the id was not found: the next
        // id can only be bound to a reset statement.
        sqlite3_reset(hitQuery_);
    }
    return list;
}

QString SearchIndex::value(const QString& key) const {
    Statement s(db_, "SELECT value FROM meta WHERE key = ?1");
    if (!s.ok()) return {};
    bindText(s.get(), 1, key);
    // A missing key and a failed read both give an empty string.
    return sqlite3_step(s.get()) == SQLITE_ROW ? columnText(s.get(), 0) : QString();
}

bool SearchIndex::setValue(const QString& key, const QString& value, QString* error) {
    // Run outside an explicit transaction, this commits by itself. REPLACE makes a second call
    // with the same key overwrite the first value.
    Statement s(db_, "INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)");
    if (!s.ok()) return exec("SELECT raise(ABORT, 'unprepared')", error);
    bindText(s.get(), 1, key);
    bindText(s.get(), 2, value);
    if (run(s.get())) return true;
    if (error) *error = lastError();
    return false;
}

}  // namespace mk
