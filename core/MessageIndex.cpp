/*
 * Keeps an SQLite index of the mail files a backup has stored: a row for each file, plus notes on
 * server folders, backup directories, restored files and the last run of each account.
 * MessageIndex::open recognises, upgrades and checks the file before anything else may use it, and
 * hands back an object that owns the connection. SharedIndex holds one PendingRecords, whose
 * waiting records savePending passes to addRecords in a single transaction. Failures are worded
 * from the connection's latest error, so that error has to be read before another SQLite call
 * replaces it.
 */
#include "core/MessageIndex.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include "core/EventBus.h"
#include "core/Names.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PrivateFiles.h"

namespace mk {

namespace {

// The slot lives in a function so that it is built on first use, whatever the order in which
// static objects are constructed. It is empty until SharedIndex::shared() fills it.
std::unique_ptr<SharedIndex>& sharedSlot() {
    static std::unique_ptr<SharedIndex> model;
    return model;
}

// One line per failure, with the store's own error and its details.
void reportUnresolved(const QString& error, const QString& details) {
    // The two-argument arg() fills both places in one pass, so a "%2" that happens to stand inside
    // the error text is not replaced by the details.
    mkLog(QStringLiteral("Unresolved error %1, %2").arg(error, details));
    EventBus::defaultCenter().post(events::TranactionLogUpdated);
}

QString openFailure(const QString& underlying) {
    return QStringLiteral(
               "{NSLocalizedDescription = \"Failed to initialize the application's saved data\"; "
               "NSLocalizedFailureReason = \"There was an error creating or loading the application's saved "
               "data.\"; "
               "NSUnderlyingError = \"%1\"}")
        .arg(underlying);
}

// The first layout had only the four record fields; later columns are added
// to it in place, so no record is ever copied or lost by an upgrade.
const char* const kCreateVersion1 =
    "CREATE TABLE FolderInfo ("
    " id INTEGER PRIMARY KEY,"
    " account TEXT NOT NULL,"
    " folderName TEXT NOT NULL,"
    " messageId TEXT NOT NULL,"
    " messageFlag INTEGER NOT NULL);";

// The added columns accept NULL, so rows from the first layout need no values for them and read
// back as uid 0, size -1 and empty texts. The version number is set in the same script and, run
// inside the upgrade's transaction, changes together with the columns or not at all.
const char* const kUpgradeTo2 =
    "ALTER TABLE FolderInfo ADD COLUMN path TEXT;"
    "ALTER TABLE FolderInfo ADD COLUMN slot TEXT;"
    "ALTER TABLE FolderInfo ADD COLUMN uid INTEGER;"
    "ALTER TABLE FolderInfo ADD COLUMN uidValidity INTEGER;"
    "ALTER TABLE FolderInfo ADD COLUMN internalDate INTEGER;"
    "ALTER TABLE FolderInfo ADD COLUMN size INTEGER;"
    "ALTER TABLE FolderInfo ADD COLUMN gmailMessageId INTEGER;"
    "ALTER TABLE FolderInfo ADD COLUMN gmailLabels TEXT;"
    // NULL paths (records from before files were tracked) never collide.
    "CREATE UNIQUE INDEX FolderInfo_file ON FolderInfo(account, path);"
    "PRAGMA user_version = 2;";

// Digests of the stored files, and what each folder held at the last run, so
// an unchanged folder is not listed again.
const char* const kUpgradeTo3 =
    "ALTER TABLE FolderInfo ADD COLUMN digest TEXT;"
    "CREATE TABLE FolderState ("
    " account TEXT NOT NULL,"
    " root TEXT NOT NULL,"
    " folder TEXT NOT NULL,"
    " uidValidity INTEGER NOT NULL,"
    " uidNext INTEGER NOT NULL,"
    " highestModSeq INTEGER NOT NULL DEFAULT 0,"
    " listedWhole INTEGER NOT NULL,"
    " PRIMARY KEY(account, root, folder));"
    "PRAGMA user_version = 3;";

// How each folder of the backup tree looked when a run last left it in step
// with the index, so a file removed from it by hand is noticed without
// reading every folder.
const char* const kUpgradeTo4 =
    "CREATE TABLE DirectoryStamp ("
    " account TEXT NOT NULL,"
    " root TEXT NOT NULL,"
    " directory TEXT NOT NULL,"
    " modifiedNs INTEGER NOT NULL,"
    " changedNs INTEGER NOT NULL,"
    " PRIMARY KEY(account, root, directory));"
    "PRAGMA user_version = 4;";

// The message's keywords, so a restore puts them back.
const char* const kUpgradeTo5 =
    "ALTER TABLE FolderInfo ADD COLUMN keywords TEXT;"
    "PRAGMA user_version = 5;";

// What an unfinished restore has put into an account, file by file, so that
// resuming it skips exactly those files.
const char* const kUpgradeTo6 =
    "CREATE TABLE IF NOT EXISTS RestoredFile ("
    " account TEXT NOT NULL,"
    " root TEXT NOT NULL,"
    " path TEXT NOT NULL,"
    " folder TEXT NOT NULL,"
    " digest TEXT NOT NULL,"
    " uidValidity INTEGER,"
    " uid INTEGER,"
    " PRIMARY KEY(account, root, path));"
    "PRAGMA user_version = 6;";

// Runs at each successful open, whatever the layout version, so its statements must do nothing
// when the object is already there. It has to follow the upgrade, because the indexes name the
// path, slot and uid columns that layout 2 adds.
const char* const kEnsureIndexes =
    // Whether an account's last run found anything to do on the server: a
    // note, not a record (lost with the index, the next run just takes longer).
    "CREATE TABLE IF NOT EXISTS AccountRun ("
    " account TEXT NOT NULL,"
    " root TEXT NOT NULL,"
    " foundWork INTEGER NOT NULL,"
    " PRIMARY KEY(account, root));"
    "CREATE INDEX IF NOT EXISTS FolderInfo_messageId ON FolderInfo(messageId);"
    "CREATE INDEX IF NOT EXISTS FolderInfo_slot ON FolderInfo(account, slot);"
    // Flag changes the server reports by UID.
    "CREATE INDEX IF NOT EXISTS FolderInfo_uid ON FolderInfo(account, folderName, uid);"
    // Records from before files were tracked: found at once, also when there are none.
    "CREATE INDEX IF NOT EXISTS FolderInfo_untracked ON FolderInfo(account, messageId) WHERE path IS NULL;";

// Rolls back unless committed: a failed save leaves earlier records intact.
class Transaction {
  public:
    // IMMEDIATE takes the write lock at the start, so a database locked by another writer shows up
    // here, before any record is touched, and not halfway through a batch. Transactions do not
    // nest: a BEGIN inside an open one fails and ok() is false.
    explicit Transaction(sqlite3* db) : db_(db) { ok_ = exec("BEGIN IMMEDIATE"); }
    ~Transaction() {
        if (ok_ && !committed_) exec("ROLLBACK");
    }
    bool ok() const { return ok_; }
    // The assignment is intended: a COMMIT that fails leaves committed_ false, and the destructor
    // then rolls back.
    bool commit() { return committed_ = exec("COMMIT"); }

  private:
    bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    sqlite3* db_;
    bool ok_ = false;
    bool committed_ = false;
};

// Gmail labels (and keywords) as a record keeps them: one a line, NULL for none.
QString labelsText(const QStringList& labels) {
    // The line break is the separator, so a label must not contain one. An empty list becomes a
    // null string, which bind() stores as NULL and readRecord turns back into an empty list.
    return labels.isEmpty() ? QString() : labels.join(QLatin1Char('\n'));
}

// A prepared statement freed with its scope.
class Statement {
  public:
    // A statement that cannot be prepared leaves stmt_ null and ok() false, so callers test ok()
    // before they bind or step. Finalizing a null statement does nothing, which lets the
    // destructor run in both cases.
    Statement(sqlite3* db, const char* sql) {
        ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK;
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    bool ok() const { return ok_; }
    sqlite3_stmt* get() const { return stmt_; }
    // A null string is stored as NULL, an empty but non-null one as empty text. Queries that test
    // "path IS NULL" depend on the difference, so bindRecord turns empty values into null strings
    // first.
    void bind(int i, const QString& value) {
        if (value.isNull()) {
            sqlite3_bind_null(stmt_, i);
            return;
        }
        const QByteArray utf8 = value.toUtf8();
        // TRANSIENT makes SQLite take its own copy, since the UTF-8 bytes are gone when this
        // method returns but are read at the next step.
        sqlite3_bind_text(stmt_, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    void bind(int i, qint64 value) { sqlite3_bind_int64(stmt_, i, value); }
    void bindOptional(int i, qint64 value, bool present) {
        if (present)
            bind(i, value);
        else
            sqlite3_bind_null(stmt_, i);
    }
    // For statements that return no rows. The reset makes the statement ready for the next record
    // while its bound values stay, and it keeps the error of a failed step, so lastError() can
    // still be read afterwards.
    bool stepDone() {
        const bool done = sqlite3_step(stmt_) == SQLITE_DONE;
        sqlite3_reset(stmt_);
        return done;
    }

  private:
    sqlite3_stmt* stmt_ = nullptr;
    bool ok_ = false;
};

// Both statements that save a record number its fields alike: ?1 account
// to ?14 keywords, in the order of the table's columns.
void bindRecord(Statement& statement, const FolderInfo& r) {
    // The addRecords statement that gives a path to an older record uses neither ?2 nor ?4, yet
    // binding them is valid: SQLite sizes the parameter list by the highest number used, here 14.
    const bool hasDate = r.internalDate.isValid();
    statement.bind(1, r.account);
    statement.bind(2, r.folderName);
    statement.bind(3, r.messageId);
    statement.bind(4, r.messageFlag);
    // A record without a file must have NULL here and not "". Under the unique (account, path)
    // index two empty paths of one account would collide, while NULLs do not.
    statement.bind(5, r.path.isEmpty() ? QString() : r.path);
    // Without a slot of its own, a file takes its path as slot: path "Inbox/a.eml" with slot "" is
    // stored with "Inbox/a.eml" in both columns, so filesInSlot finds it under that name. With no
    // path the slot is NULL too.
    statement.bind(6, r.path.isEmpty() ? QString() : (r.slot.isEmpty() ? r.path : r.slot));
    // Zero stands for "not known" and is kept as NULL. SQLite reads a NULL integer as 0, so
    // readRecord gets the same value back without a test.
    statement.bindOptional(7, r.uid, r.uid != 0);
    statement.bindOptional(8, r.uidValidity, r.uidValidity != 0);
    statement.bindOptional(9, hasDate ? r.internalDate.toMSecsSinceEpoch() : 0, hasDate);
    // A size of 0 is a real size, so the mark for an unknown one is a negative number. readRecord
    // turns the NULL back into -1.
    statement.bindOptional(10, r.size, r.size >= 0);
    // SQLite integers are signed, so an id of 2^63 or more is stored as a negative number. The
    // cast to quint64 on reading restores the same 64 bits.
    statement.bindOptional(11, qint64(r.gmailMessageId), r.gmailMessageId != 0);
    statement.bind(12, labelsText(r.gmailLabels));
    statement.bind(13, r.digest.isEmpty() ? QString() : r.digest);
    statement.bind(14, labelsText(r.keywords));
}

// For a NULL column SQLite gives a null pointer, from which fromUtf8 makes a null string. Binding
// that string again stores NULL, so the difference from empty text survives a round trip.
QString text(sqlite3_stmt* stmt, int column) {
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)));
}

// The columns every query of whole records selects, in this order.
#define MK_RECORD_COLUMNS                                                                            \
    "account, folderName, messageId, messageFlag, path, slot, uid, uidValidity, internalDate, size," \
    " gmailMessageId, gmailLabels, digest, keywords"

// Column numbers 0 to 13 follow MK_RECORD_COLUMNS. Moving or adding a name there means changing
// the numbers here as well.
FolderInfo readRecord(sqlite3_stmt* s) {
    FolderInfo r{text(s, 0), text(s, 1), text(s, 2), sqlite3_column_int64(s, 3)};
    r.path = text(s, 4);
    r.slot = text(s, 5);
    r.uid = quint32(sqlite3_column_int64(s, 6));
    r.uidValidity = quint32(sqlite3_column_int64(s, 7));
    // Tested for NULL because reading it as a number would give 0, which is a valid date in 1970,
    // where an unset date must stay invalid.
    if (sqlite3_column_type(s, 8) != SQLITE_NULL)
        r.internalDate = QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(s, 8));
    r.size = sqlite3_column_type(s, 9) == SQLITE_NULL ? -1 : sqlite3_column_int64(s, 9);
    r.gmailMessageId = quint64(sqlite3_column_int64(s, 10));
    const QString labels = text(s, 11);
    if (!labels.isEmpty()) r.gmailLabels = labels.split(QLatin1Char('\n'));
    r.digest = text(s, 12);
    const QString keywords = text(s, 13);
    if (!keywords.isEmpty()) r.keywords = keywords.split(QLatin1Char('\n'));
    return r;
}

// Ends in a space because callers append their WHERE clause directly to it.
const char* const kRecordColumns = "SELECT " MK_RECORD_COLUMNS " FROM FolderInfo ";

// Expects the parameters to be bound already. A step that fails ends the loop just as the last row
// does, so the caller receives the rows read up to then.
QList<FolderInfo> readRecordRows(Statement& select) {
    QList<FolderInfo> found;
    while (sqlite3_step(select.get()) == SQLITE_ROW) found.append(readRecord(select.get()));
    return found;
}

// The file is made private before SQLite sees it: its WAL and shared-memory
// files take the same mode. An existing one must be a regular file, not a
// link or a pipe SQLite would follow or wait on.
// What an SQLite result code says of the file: damaged, or unusable for now.
IndexProblem kindOf(int code) {
    // The low byte of an extended result code is its primary code. For example 267, a form of
    // SQLITE_CORRUPT, gives 267 & 0xff = 11, which is SQLITE_CORRUPT itself, so the detailed forms
    // fall into the same case.
    switch (code & 0xff) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_FORMAT:
            return IndexProblem::Damaged;
        default:
            return IndexProblem::Unusable;
    }
}

bool openPrivateFile(const QString& path, QString* why) {
    int fd = private_files::openFile(path, O_RDWR, why);
    // A write-protected index is still read: SQLite opens it read-only.
    if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = private_files::openExistingForReading(path, why);
    // The descriptor served to put the file in place and check it, and is closed before SQLite
    // opens the file by name. Closing it later would drop the POSIX locks that SQLite holds on the
    // same file in this process.
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

// ---------------------------------------------------------------- MessageIndex

MessageIndex::MessageIndex(sqlite3* db, QString path) : db_(db), path_(std::move(path)) {}

// The kept queries must be finalized first: sqlite3_close refuses a connection that still has
// prepared statements and would leave it open. Queries that were never used are null and are
// passed over.
MessageIndex::~MessageIndex() {
    sqlite3_finalize(slotQuery_);
    sqlite3_finalize(messageIdQuery_);
    sqlite3_finalize(uidQuery_);
    sqlite3_close(db_);
}

// Runs a script of one or more statements and stops at the first that fails. Those before it keep
// their effect unless the caller has opened a transaction around the call.
bool MessageIndex::exec(const char* sql, QString* error) const {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    if (error) *error = message ? QString::fromUtf8(message) : lastError();
    // The message is allocated by SQLite and must be released by it; a null pointer is accepted.
    sqlite3_free(message);
    return false;
}

QString MessageIndex::lastError() const { return QString::fromUtf8(sqlite3_errmsg(db_)); }

// Returns false in each case, so that callers can write "return done || saveFailed(error)". It has
// to be called straight after the failure. In a return statement it runs before the locals are
// destroyed, so the text is taken before a ROLLBACK can replace the error.
bool MessageIndex::saveFailed(QString* error) const {
    if (error) *error = QStringLiteral("The message index %1 could not be saved: %2").arg(path_, lastError());
    return false;
}

// Works from the least intrusive step to the most: open the file, read its version and tables,
// upgrade it if it is older, check its shape, and only then change the journal mode and add
// indexes. A failure at any step returns null, and the connection is closed by the index object
// that already owns it.
std::unique_ptr<MessageIndex> MessageIndex::open(const QString& path, QString* error, IndexProblem* problem) {
    if (problem) *problem = IndexProblem::None;
    auto fail = [&](const QString& why, IndexProblem kind) -> std::unique_ptr<MessageIndex> {
        // Path and reason are filled in together, so a "%2" inside the path stays as it is.
        if (error) *error = QStringLiteral("The message index %1 %2").arg(path, why);
        if (problem) *problem = kind;
        return nullptr;
    };
    QString unopened;
    // Has to come before the SQLite call, which is given no CREATE flag and so opens only a file
    // that is already there. An empty file is a valid empty database with version 0.
    if (!openPrivateFile(path, &unopened))
        return fail(QStringLiteral("cannot be opened: %1").arg(unopened), IndexProblem::Unusable);
    sqlite3* db = nullptr;
    // FULLMUTEX makes SQLite serialize the calls on this connection, so it may be used from more
    // than one thread. NOFOLLOW refuses a path that is a symbolic link.
    const int rc =
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    // Takes ownership before the result is tested, because SQLite usually hands out a connection
    // even when opening fails. It is needed for the error text and must still be closed.
    std::unique_ptr<MessageIndex> index(new MessageIndex(db, path));
    if (rc != SQLITE_OK)
        return fail(QStringLiteral("cannot be opened: %1").arg(index->lastError()), kindOf(rc));
    // Waited for once per statement; a writer that still finds it locked
    // reports the failure instead of waiting again for every record.
    sqlite3_busy_timeout(db, 5000);
    // What a failed statement means: a file that is not what it should be,
    // or one that cannot be used now (locked, unreadable) but may be fine.
    auto failedKind = [db] { return kindOf(sqlite3_errcode(db)); };

    // Read before anything is written: a file of another kind or of a newer
    // version must stay exactly as it is.
    int version = -1;
    bool hasTable = false;
    bool hasOtherObjects = false;
    {
        // SQLite reads the file only when a statement needs it, so a file that is no database at
        // all is first noticed here and not in sqlite3_open_v2. The enclosing block ends the three
        // statements, and with them their read of the file, before the upgrade and the journal
        // mode change.
        Statement v(db, "PRAGMA user_version");
        if (!v.ok() || sqlite3_step(v.get()) != SQLITE_ROW)
            return fail(
                QStringLiteral("is not a message index (%1); it was left as it is").arg(index->lastError()),
                failedKind());
        version = sqlite3_column_int(v.get(), 0);
        Statement t(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'FolderInfo'");
        hasTable = t.ok() && sqlite3_step(t.get()) == SQLITE_ROW;
        Statement o(db, "SELECT 1 FROM sqlite_master LIMIT 1");
        // Tells a new file from a foreign one. With no FolderInfo table and nothing else, the file
        // is empty and may be filled; with no FolderInfo but some other object, it is refused
        // below.
        hasOtherObjects = !hasTable && o.ok() && sqlite3_step(o.get()) == SQLITE_ROW;
    }
    if (version > kSchemaVersion)
        return fail(
            QStringLiteral("was written by a newer version of Morrowkeep (layout %1); it was left as it is")
                .arg(version),
            IndexProblem::Newer);
    // Another program's database: nothing of ours is written into it.
    if (hasOtherObjects)
        return fail(QStringLiteral("is not a message index (it holds other tables); it was left as it is"),
                    IndexProblem::Damaged);

    // Every table and column the program reads must be there as it expects.
    // Checked inside the upgrade too, so a database of another shape is
    // refused before anything of the upgrade is written into it.
    const auto shapeIsRight = [&]() -> bool {
        // Preparing is enough: SQLite resolves the table and column names at that point, so a
        // missing one makes the prepare fail. Nothing is stepped, and no row is read.
        for (const char* shape :
             {"SELECT " MK_RECORD_COLUMNS " FROM FolderInfo LIMIT 0",
              "SELECT account, root, folder, uidValidity, uidNext, highestModSeq, listedWhole FROM "
              "FolderState "
              "LIMIT 0",
              "SELECT account, root, directory, modifiedNs, changedNs FROM DirectoryStamp LIMIT 0",
              "SELECT account, root, path, folder, digest, uidValidity, uid FROM RestoredFile LIMIT 0"}) {
            Statement s(db, shape);
            if (!s.ok()) return false;
        }
        return true;
    };
    const auto wrongShape = [&] {
        // The code is still that of the failed prepare, as finalizing the null statement did not
        // change it. SQLITE_ERROR is what a missing table or column gives. kindOf would call that
        // unusable, so it is mapped to Damaged here.
        const int code = sqlite3_errcode(db);
        return fail(QStringLiteral("is not a message index of this version (%1); it was left as it is")
                        .arg(index->lastError()),
                    code == SQLITE_ERROR ? IndexProblem::Damaged : kindOf(code));
    };

    QString why;
    // The scripts run in order from the first one above the file's version. A file at version 3
    // gets scripts 4, 5 and 6. A new file has version 0, so it gets the first layout and then
    // scripts 2 to 6. A file of the current version skips the whole block.
    if (version < kSchemaVersion) {
        // Covers creation and all the scripts, so a failure in one of them takes back the earlier
        // ones too. It is declared inside this block, after the index, so its ROLLBACK runs while
        // the connection is still open.
        Transaction upgrade(db);
        if (!upgrade.ok())
            return fail(QStringLiteral("cannot be upgraded: %1").arg(index->lastError()), failedKind());
        if (!hasTable && !index->exec(kCreateVersion1, &why))
            return fail(QStringLiteral("cannot be created: %1").arg(why), failedKind());
        // A table without a version is the first layout.
        if ((version < 2 && !index->exec(kUpgradeTo2, &why)) ||
            (version < 3 && !index->exec(kUpgradeTo3, &why)) ||
            (version < 4 && !index->exec(kUpgradeTo4, &why)) ||
            (version < 5 && !index->exec(kUpgradeTo5, &why)) ||
            (version < 6 && !index->exec(kUpgradeTo6, &why))) {
            // A statement the layout refuses (a column already there, a table
            // missing) means a database of another shape.
            const IndexProblem kind =
                sqlite3_errcode(db) == SQLITE_ERROR ? IndexProblem::Damaged : failedKind();
            return fail(QStringLiteral("cannot be upgraded: %1; it was left as it is")
                            .arg(why.isEmpty() ? index->lastError() : why),
                        kind);
        }
        // Catches files whose version number does not match their tables. One that claims version
        // 4 but has no tables would get the first layout and scripts 5 and 6, lack the path
        // column, and be refused; returning before the commit undoes what was written.
        if (!shapeIsRight()) return wrongShape();
        if (!upgrade.commit())
            return fail(
                QStringLiteral("cannot be upgraded: %1; it was left as it is").arg(index->lastError()),
                failedKind());
        // Logged only when there were records to carry over; a newly created index is set up
        // without a line.
        if (hasTable)
            mkLog(QStringLiteral("The message index %1 was upgraded; every record was kept").arg(path));
    } else if (!shapeIsRight()) {
        return wrongShape();
    }
    // Only now, on a file known to be an index: the journal mode is written into the file.
    if (!index->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", &why))
        return fail(QStringLiteral("cannot be opened: %1").arg(why), failedKind());
    if (!index->exec(kEnsureIndexes, &why))
        return fail(QStringLiteral("cannot be opened: %1").arg(why), failedKind());
    // Named, since the planner would rather scan every record through the
    // (account, path) index: a cost that grows with the mailbox at every start.
    Statement untracked(
        db, "SELECT 1 FROM FolderInfo INDEXED BY FolderInfo_untracked WHERE path IS NULL LIMIT 1");
    // Read once, at opening. It stays true after the last older record has received its path,
    // which then costs one update without effect for each record added. If the query cannot run,
    // the index counts as having no such records.
    index->hasUntrackedRecords_ = untracked.ok() && sqlite3_step(untracked.get()) == SQLITE_ROW;
    return index;
}

// Looks for damage inside the file, which open() does not do. None means no fault was found,
// Damaged that the check named some or SQLite met corruption, and Unusable that the check could
// not be finished, for example because of a lock.
IndexProblem MessageIndex::checkPages(QString* why) const {
    Statement check(db_, "PRAGMA quick_check(10)");
    if (!check.ok()) {
        if (why) *why = lastError();
        return kindOf(sqlite3_errcode(db_));
    }
    QStringList faults;
    int rc;
    while ((rc = sqlite3_step(check.get())) == SQLITE_ROW) {
        // A file without faults gives the single row "ok"; otherwise each row describes one fault,
        // and the argument 10 limits their number.
        const QString line = text(check.get(), 0);
        if (line != QLatin1String("ok")) faults << line;
    }
    if (rc != SQLITE_DONE) {
        if (why) *why = lastError();
        return kindOf(rc);
    }
    if (faults.isEmpty()) return IndexProblem::None;
    // The first three faults are enough for a message that a person has to read.
    if (why) *why = faults.mid(0, 3).join(QStringLiteral("; "));
    return IndexProblem::Damaged;
}

// Saves the whole list or nothing, so a caller may pass the same list again after a failure. If
// half of it could remain, records without a path, which never collide, would be stored twice.
bool MessageIndex::addRecords(const QList<FolderInfo>& records, QString* error) {
    if (records.isEmpty()) return true;
    Transaction transaction(db_);
    if (!transaction.ok()) return saveFailed(error);
    Statement upsert(
        db_,
        "INSERT INTO FolderInfo(account, folderName, messageId, messageFlag, path, slot, uid, uidValidity,"
        " internalDate, size, gmailMessageId, gmailLabels, digest, keywords)"
        " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)"
        " ON CONFLICT(account, path) DO UPDATE SET folderName = excluded.folderName,"
        " messageId = excluded.messageId, messageFlag = excluded.messageFlag, slot = excluded.slot,"
        " uid = excluded.uid, uidValidity = excluded.uidValidity, internalDate = excluded.internalDate,"
        " size = excluded.size, gmailMessageId = excluded.gmailMessageId,"
        " gmailLabels = excluded.gmailLabels, digest = excluded.digest, keywords = excluded.keywords");
    // A file stored before paths were kept already has its record: it gets
    // the path instead of a second record.
    Statement adopt(
        db_,
        "UPDATE FolderInfo SET path = ?5, slot = ?6, uid = ?7, uidValidity = ?8, internalDate = ?9,"
        " size = ?10, gmailMessageId = ?11, gmailLabels = ?12, digest = ?13, keywords = ?14"
        " WHERE id = (SELECT id FROM FolderInfo WHERE path IS NULL AND account = ?1 AND messageId = ?3"
        " ORDER BY id LIMIT 1)");
    // Both statements are prepared before the first record is written, so a statement that cannot
    // be prepared is reported without any work to undo.
    if (!upsert.ok() || !adopt.ok()) return saveFailed(error);
    for (const FolderInfo& r : records) {
        if (hasUntrackedRecords_ && !r.path.isEmpty()) {
            // Tried first for a record with a path. If older records 4 and 9 share a Message-ID,
            // the first new file takes over 4, the next one 9, and a third finds none left and is
            // inserted below. The older record keeps its folderName and messageFlag, which the
            // update does not set.
            bindRecord(adopt, r);
            if (!adopt.stepDone()) return saveFailed(error);
            // The number belongs to the update just run, so it must be read before another
            // statement changes it. Above zero, the record is stored, and going on to the upsert
            // would only write it again.
            if (sqlite3_changes(db_) > 0) continue;
        }
        // A known (account, path) has its fields replaced and its row id kept; an unknown one
        // becomes a new row. A record without a path never conflicts and is added each time it is
        // saved.
        bindRecord(upsert, r);
        if (!upsert.stepDone()) return saveFailed(error);
    }
    if (!transaction.commit()) return saveFailed(error);
    return true;
}

// Searches across accounts and includes records that have no path. A query that cannot be prepared
// gives an empty list, the same as no match.
QList<FolderInfo> MessageIndex::recordsWithMessageId(const QString& messageId) const {
    Statement select(db_, (QByteArray(kRecordColumns) + "WHERE messageId = ?1 ORDER BY id").constData());
    if (!select.ok()) return {};
    select.bind(1, messageId);
    return readRecordRows(select);
}

QList<StoredFile> MessageIndex::filesInSlot(const QString& account, const QString& slot,
                                            QString* error) const {
    QList<StoredFile> files;
    // Prepared on the first call and kept until the index is destroyed, as preparing it again for
    // each message would be repeated work. After a failure the pointer is still null, so the next
    // call tries again.
    if (!slotQuery_ &&
        sqlite3_prepare_v2(db_,
                           "SELECT path, size, gmailMessageId, digest, gmailLabels FROM FolderInfo"
                           " WHERE account = ?1 AND slot = ?2",
                           -1, &slotQuery_, nullptr) != SQLITE_OK) {
        if (error) *error = QStringLiteral("The message index %1 cannot be read: %2").arg(path_, lastError());
        return files;
    }
    sqlite3_stmt* s = slotQuery_;
    const QByteArray accountUtf8 = account.toUtf8(), slotUtf8 = slot.toUtf8();
    // STATIC spares a copy: SQLite reads the two byte arrays in place, so they must live until the
    // last step. The pointers left in the statement afterwards are not read, since each call binds
    // both parameters again before stepping.
    sqlite3_bind_text(s, 1, accountUtf8.constData(), int(accountUtf8.size()), SQLITE_STATIC);
    sqlite3_bind_text(s, 2, slotUtf8.constData(), int(slotUtf8.size()), SQLITE_STATIC);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        const QString labels = text(s, 4);
        files.append({text(s, 0), sqlite3_column_type(s, 1) == SQLITE_NULL ? -1 : sqlite3_column_int64(s, 1),
                      quint64(sqlite3_column_int64(s, 2)), text(s, 3),
                      labels.isEmpty() ? QStringList() : labels.split(QLatin1Char('\n'))});
    }
    // Makes the kept statement ready for its next use. After a failed step the error remains
    // readable for the message below.
    sqlite3_reset(s);
    // The rows read before a failure are still returned, so the caller has to look at the error to
    // tell a partial list from a whole one. On success the error is left untouched.
    if (rc != SQLITE_DONE && error)
        *error = QStringLiteral("The message index %1 cannot be read: %2").arg(path_, lastError());
    return files;
}

// Shared by the lookups that keep their statement. The clause is used only when *query is still
// null, so one query pointer must always come with the same clause. The texts fill ?1 onwards and
// the number, if there is one, takes the next place.
QList<FolderInfo> MessageIndex::recordsOf(sqlite3_stmt** query, const char* where, const QStringList& texts,
                                          qint64 number, QString* error) const {
    QList<FolderInfo> found;
    if (!*query && sqlite3_prepare_v2(db_, (QByteArray(kRecordColumns) + where).constData(), -1, query,
                                      nullptr) != SQLITE_OK) {
        if (error) *error = QStringLiteral("The message index %1 cannot be read: %2").arg(path_, lastError());
        return found;
    }
    sqlite3_stmt* s = *query;
    QList<QByteArray> utf8;
    // The converted texts are kept in a list because they are bound without a copy and must
    // outlive the stepping.
    for (const QString& t : texts) utf8.append(t.toUtf8());
    for (qsizetype i = 0; i < utf8.size(); ++i)
        sqlite3_bind_text(s, int(i) + 1, utf8[i].constData(), int(utf8[i].size()), SQLITE_STATIC);
    // A negative number means the query has none. With two texts, as in recordsOfUid, the UID is
    // bound to ?3.
    if (number >= 0) sqlite3_bind_int64(s, int(utf8.size()) + 1, number);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) found.append(readRecord(s));
    sqlite3_reset(s);
    if (rc != SQLITE_DONE && error)
        *error = QStringLiteral("The message index %1 cannot be read: %2").arg(path_, lastError());
    return found;
}

// Limited to records that have a file; those without a path are found through untrackedRecords.
// More than one may come back, as a message can be stored in several folders, and the oldest row
// comes first.
QList<FolderInfo> MessageIndex::recordsOfMessageId(const QString& account, const QString& messageId,
                                                   QString* error) const {
    return recordsOf(&messageIdQuery_,
                     "WHERE messageId = ?2 AND account = ?1 AND path IS NOT NULL ORDER BY id",
                     {account, messageId}, -1, error);
}

// Does not compare uidValidity, so the caller has to check it in the records returned: a server
// may give the same UID to another message after the folder's validity changes.
QList<FolderInfo> MessageIndex::recordsOfUid(const QString& account, const QString& folder, quint32 uid,
                                             QString* error) const {
    return recordsOf(&uidQuery_,
                     "WHERE account = ?1 AND folderName = ?2 AND uid = ?3 AND path IS NOT NULL ORDER BY id",
                     {account, folder}, qint64(uid), error);
}

// Hands over each record as it is read, so a large mailbox is never held in memory as a list. When
// false is returned, some records may already have been visited.
bool MessageIndex::forEachRecord(const QString& account, const std::function<void(const FolderInfo&)>& visit,
                                 QString* error) const {
    Statement select(db_, "SELECT " MK_RECORD_COLUMNS
                          " FROM FolderInfo WHERE account = ?1 AND path IS NOT NULL ORDER BY path");
    // Starts as an error so that a statement that could not be prepared takes the same failure
    // path as a read that breaks off.
    int rc = SQLITE_ERROR;
    if (select.ok()) {
        select.bind(1, account);
        while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) visit(readRecord(select.get()));
    }
    if (rc != SQLITE_DONE) {
        if (error) *error = QStringLiteral("The message index %1 cannot be read: %2").arg(path_, lastError());
        return false;
    }
    return true;
}

bool MessageIndex::setLabels(const QString& account, const QString& path, const QStringList& labels,
                             QString* error) {
    return setOfPath("UPDATE FolderInfo SET gmailLabels = ?3 WHERE account = ?1 AND path = ?2", account, path,
                     labelsText(labels), error);
}

// One text column of a file's records; `sql` binds the account, the path and the value.
bool MessageIndex::setOfPath(const char* sql, const QString& account, const QString& path,
                             const QString& value, QString* error) {
    // A path without a record changes no row and still counts as success. At most one row can
    // match, because (account, path) is unique.
    Statement update(db_, sql);
    bool ok = update.ok();
    if (ok) {
        update.bind(1, account);
        update.bind(2, path);
        update.bind(3, value);
        ok = update.stepDone();
    }
    return ok || saveFailed(error);
}

// Applies the whole batch or none of it. A change whose UID has no record matches no row and is
// not an error. Nor is a row touched that was saved under another uidValidity, where the same UID
// may mean a different message.
bool MessageIndex::updateFlags(const QString& account, const QString& folder, quint32 uidValidity,
                               const QList<FlagChange>& changes, QString* error) {
    if (changes.isEmpty()) return true;
    Transaction transaction(db_);
    if (!transaction.ok()) return saveFailed(error);
    Statement flags(db_,
                    "UPDATE FolderInfo SET messageFlag = ?5, keywords = ?7 WHERE account = ?1"
                    " AND folderName = ?2 AND uid = ?3 AND uidValidity = ?4");
    Statement labels(
        db_,
        "UPDATE FolderInfo SET messageFlag = ?5, gmailLabels = ?6, keywords = ?7 WHERE account = ?1"
        " AND folderName = ?2 AND uid = ?3 AND uidValidity = ?4");
    if (!flags.ok() || !labels.ok()) return saveFailed(error);
    for (const FlagChange& change : changes) {
        // Labels are written only when the change carries them; otherwise the stored ones must
        // stay, which a single statement with a NULL would erase. An empty label list that is
        // present does clear them. Keywords are replaced in both cases.
        Statement& update = change.gmailLabels ? labels : flags;
        update.bind(1, account);
        update.bind(2, folder);
        update.bind(3, qint64(change.uid));
        update.bind(4, qint64(uidValidity));
        update.bind(5, change.flags);
        if (change.gmailLabels) update.bind(6, labelsText(*change.gmailLabels));
        update.bind(7, labelsText(change.keywords));
        if (!update.stepDone()) return saveFailed(error);
    }
    return transaction.commit() || saveFailed(error);
}

bool MessageIndex::setDigest(const QString& account, const QString& path, const QString& digest,
                             QString* error) {
    return setOfPath("UPDATE FolderInfo SET digest = ?3 WHERE account = ?1 AND path = ?2", account, path,
                     digest, error);
}

// An empty list can mean that nothing is stored or that the read failed, and only the error text
// tells the two apart.
QList<FolderState> MessageIndex::folderStates(const QString& account, const QString& root,
                                              QString* error) const {
    QList<FolderState> states;
    Statement select(db_,
                     "SELECT folder, uidValidity, uidNext, highestModSeq, listedWhole FROM FolderState"
                     " WHERE account = ?1 AND root = ?2");
    int rc = SQLITE_ERROR;
    if (select.ok()) {
        select.bind(1, account);
        select.bind(2, root);
        sqlite3_stmt* s = select.get();
        while ((rc = sqlite3_step(s)) == SQLITE_ROW)
            states.append({text(s, 0), quint32(sqlite3_column_int64(s, 1)),
                           quint32(sqlite3_column_int64(s, 2)), quint64(sqlite3_column_int64(s, 3)),
                           QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(s, 4))});
    }
    if (rc != SQLITE_DONE && error)
        *error = QStringLiteral("The message index %1 cannot be read: %2").arg(path_, lastError());
    return states;
}

// No value is returned both when there is no note and when it cannot be read. The caller can treat
// the two alike, since the note only helps to save time.
std::optional<bool> MessageIndex::lastRunFoundWork(const QString& account, const QString& root) const {
    Statement select(db_, "SELECT foundWork FROM AccountRun WHERE account = ?1 AND root = ?2");
    if (!select.ok()) return std::nullopt;
    select.bind(1, account);
    select.bind(2, root);
    if (sqlite3_step(select.get()) != SQLITE_ROW) return std::nullopt;
    return sqlite3_column_int64(select.get(), 0) != 0;
}

bool MessageIndex::setLastRunFoundWork(const QString& account, const QString& root, bool found,
                                       QString* error) {
    Statement upsert(db_,
                     "INSERT INTO AccountRun(account, root, foundWork) VALUES(?1, ?2, ?3)"
                     " ON CONFLICT(account, root) DO UPDATE SET foundWork = excluded.foundWork");
    if (!upsert.ok()) return saveFailed(error);
    upsert.bind(1, account);
    upsert.bind(2, root);
    upsert.bind(3, qint64(found ? 1 : 0));
    return sqlite3_step(upsert.get()) == SQLITE_DONE || saveFailed(error);
}

// Adds or updates the folders given and leaves the account's other stored folders alone. An empty
// list therefore changes nothing.
bool MessageIndex::saveFolderStates(const QString& account, const QString& root,
                                    const QList<FolderState>& states, QString* error) {
    if (states.isEmpty()) return true;
    Transaction transaction(db_);
    if (!transaction.ok()) return saveFailed(error);
    Statement upsert(db_,
                     "INSERT INTO FolderState(account, root, folder, uidValidity, uidNext, highestModSeq,"
                     " listedWhole) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)"
                     " ON CONFLICT(account, root, folder) DO UPDATE SET uidValidity = excluded.uidValidity,"
                     " uidNext = excluded.uidNext, highestModSeq = excluded.highestModSeq,"
                     " listedWhole = excluded.listedWhole");
    if (!upsert.ok()) return saveFailed(error);
    for (const FolderState& state : states) {
        upsert.bind(1, account);
        upsert.bind(2, root);
        upsert.bind(3, state.folder);
        upsert.bind(4, qint64(state.uidValidity));
        upsert.bind(5, qint64(state.uidNext));
        upsert.bind(6, qint64(state.highestModSeq));
        upsert.bind(7, state.listedWhole.toMSecsSinceEpoch());
        if (!upsert.stepDone()) return saveFailed(error);
    }
    return transaction.commit() || saveFailed(error);
}

// Reads four columns instead of whole records and promises no order. The path and slot strings are
// handed to the visitor row by row, and rows seen before a failure have already been visited.
bool MessageIndex::forEachStoredFile(const QString& account, const StoredFileVisitor& visit,
                                     QString* error) const {
    Statement select(
        db_,
        "SELECT path, slot, size, gmailMessageId FROM FolderInfo WHERE account = ?1 AND path IS NOT NULL");
    if (!select.ok()) {
        if (error) *error = QStringLiteral("The message index %1 cannot be read: %2").arg(path_, lastError());
        return false;
    }
    select.bind(1, account);
    sqlite3_stmt* s = select.get();
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        const QString path = text(s, 0);
        // Nearly every file is stored under its planned name: one string serves both.
        const char* slot = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
        // Compares without decoding the slot. If both are "Ü.eml", the path has 5 characters but
        // the slot 6 bytes, so the test fails and the slot is decoded separately, to an equal
        // string. The shortcut thus serves plain ASCII names.
        const bool samePath =
            slot && path.size() == sqlite3_column_bytes(s, 1) && path == QLatin1String(slot);
        visit(path, samePath ? path : text(s, 1),
              sqlite3_column_type(s, 2) == SQLITE_NULL ? -1 : sqlite3_column_int64(s, 2),
              quint64(sqlite3_column_int64(s, 3)));
    }
    if (rc != SQLITE_DONE) {
        if (error) *error = QStringLiteral("The message index %1 cannot be read: %2").arg(path_, lastError());
        return false;
    }
    return true;
}

// The unique index allows at most one match. A failed read also gives no value, so the result
// alone does not prove that the file has no record.
std::optional<FolderInfo> MessageIndex::recordOfFile(const QString& account, const QString& path) const {
    Statement select(db_, (QByteArray(kRecordColumns) + "WHERE account = ?1 AND path = ?2").constData());
    if (!select.ok()) return std::nullopt;
    select.bind(1, account);
    select.bind(2, path);
    const QList<FolderInfo> found = readRecordRows(select);
    if (found.isEmpty()) return std::nullopt;
    return found.first();
}

QList<FolderInfo> MessageIndex::untrackedRecords(const QString& account, const QString& messageId) const {
    // Saves a query for each message in the usual case, where the index held no such records when
    // it was opened.
    if (!hasUntrackedRecords_) return {};
    Statement select(db_, (QByteArray(kRecordColumns) +
                           "WHERE path IS NULL AND account = ?1 AND messageId = ?2 ORDER BY id")
                              .constData());
    if (!select.ok()) return {};
    select.bind(1, account);
    select.bind(2, messageId);
    return readRecordRows(select);
}

QList<DirectoryStamp> MessageIndex::directoryStamps(const QString& account, const QString& root,
                                                    QString* error) const {
    QList<DirectoryStamp> stamps;
    Statement select(
        db_, "SELECT directory, modifiedNs, changedNs FROM DirectoryStamp WHERE account = ?1 AND root = ?2");
    int rc = SQLITE_ERROR;
    if (select.ok()) {
        select.bind(1, account);
        select.bind(2, root);
        sqlite3_stmt* s = select.get();
        while ((rc = sqlite3_step(s)) == SQLITE_ROW)
            stamps.append({text(s, 0), sqlite3_column_int64(s, 1), sqlite3_column_int64(s, 2)});
    }
    if (rc != SQLITE_DONE && error)
        *error = QStringLiteral("The message index %1 cannot be read: %2").arg(path_, lastError());
    return stamps;
}

// Replaces the account's stamps for this root as a whole, so directories that are gone from the
// list do not linger. An empty list is no shortcut here: it removes the stored stamps.
bool MessageIndex::replaceDirectoryStamps(const QString& account, const QString& root,
                                          const QList<DirectoryStamp>& stamps, QString* error) {
    Transaction transaction(db_);
    if (!transaction.ok()) return saveFailed(error);
    Statement remove(db_, "DELETE FROM DirectoryStamp WHERE account = ?1 AND root = ?2");
    // REPLACE lets a directory occur twice in the list; the later stamp stays.
    Statement insert(db_,
                     "INSERT OR REPLACE INTO DirectoryStamp(account, root, directory, modifiedNs, changedNs)"
                     " VALUES(?1, ?2, ?3, ?4, ?5)");
    if (!remove.ok() || !insert.ok()) return saveFailed(error);
    remove.bind(1, account);
    remove.bind(2, root);
    if (!remove.stepDone()) return saveFailed(error);
    for (const DirectoryStamp& stamp : stamps) {
        insert.bind(1, account);
        insert.bind(2, root);
        insert.bind(3, stamp.directory);
        insert.bind(4, stamp.modifiedNs);
        insert.bind(5, stamp.changedNs);
        if (!insert.stepDone()) return saveFailed(error);
    }
    return transaction.commit() || saveFailed(error);
}

bool MessageIndex::forEachFileUnder(const QString& account, const QString& directory,
                                    const std::function<void(const QString& path)>& visit,
                                    QString* error) const {
    // A range of the (account, path) index: '0' follows '/' in byte order, so
    // it holds exactly the paths that start with "<directory>/".
    Statement select(db_,
                     "SELECT path FROM FolderInfo WHERE account = ?1 AND path >= ?2 AND path < ?3"
                     " ORDER BY path");
    int rc = SQLITE_ERROR;
    if (select.ok()) {
        select.bind(1, account);
        // The directory is given without a slash at its end. For "a/Inbox" the range runs from
        // "a/Inbox/" up to but not including "a/Inbox0": "a/Inbox/1.eml" and "a/Inbox/Sub/2.eml"
        // are in it, "a/Inbox2/3.eml" and "a/Inbox-old/4.eml" are not.
        select.bind(2, directory + QLatin1Char('/'));
        select.bind(3, directory + QLatin1Char('0'));
        while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) visit(text(select.get(), 0));
    }
    if (rc != SQLITE_DONE) {
        if (error) *error = QStringLiteral("The message index %1 cannot be read: %2").arg(path_, lastError());
        return false;
    }
    return true;
}

// Removes the records only; no file on disk is touched here. A path that has no record is passed
// over, and a failure keeps the whole batch.
bool MessageIndex::removeFileRecords(const QString& account, const QStringList& paths, QString* error) {
    if (paths.isEmpty()) return true;
    Transaction transaction(db_);
    if (!transaction.ok()) return saveFailed(error);
    Statement remove(db_, "DELETE FROM FolderInfo WHERE account = ?1 AND path = ?2");
    if (!remove.ok()) return saveFailed(error);
    for (const QString& path : paths) {
        remove.bind(1, account);
        remove.bind(2, path);
        if (!remove.stepDone()) return saveFailed(error);
    }
    return transaction.commit() || saveFailed(error);
}

// Counts the records of all accounts, including those without a path. A read that fails gives 0,
// like an empty index.
int MessageIndex::count() const {
    Statement count(db_, "SELECT COUNT(*) FROM FolderInfo");
    return count.ok() && sqlite3_step(count.get()) == SQLITE_ROW ? sqlite3_column_int(count.get(), 0) : 0;
}

qint64 MessageIndex::recordCount(const QString& account, const QString& folder, QString* error) const {
    Statement count(db_, "SELECT COUNT(*) FROM FolderInfo WHERE account = ?1 AND folderName = ?2");
    if (count.ok()) {
        count.bind(1, account);
        count.bind(2, folder);
        // A COUNT query yields a row even when nothing matches, so getting no row means a failure
        // and leads to the error below. The caller needs that error to tell a failed read from a
        // folder with 0 records.
        if (sqlite3_step(count.get()) == SQLITE_ROW) return sqlite3_column_int64(count.get(), 0);
    }
    if (error) *error = QStringLiteral("The index could not be read: %1").arg(lastError());
    return 0;
}

// Commits by itself, with no transaction around several files, so each restored file is on record
// before the next one is handled. Noting the same path again replaces its earlier entry. An
// unknown UID or validity, given as 0, is kept as NULL and read back as 0.
bool MessageIndex::addRestoredFile(const QString& account, const QString& root, const RestoredFile& file,
                                   QString* error) {
    Statement upsert(
        db_,
        "INSERT OR REPLACE INTO RestoredFile(account, root, path, folder, digest, uidValidity, uid)"
        " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    bool ok = upsert.ok();
    if (ok) {
        upsert.bind(1, account);
        upsert.bind(2, root);
        upsert.bind(3, file.path);
        upsert.bind(4, file.folder);
        upsert.bind(5, file.digest);
        upsert.bindOptional(6, file.uidValidity, file.uidValidity != 0);
        upsert.bindOptional(7, file.uid, file.uid != 0);
        ok = upsert.stepDone();
    }
    return ok || saveFailed(error);
}

std::optional<RestoredFile> MessageIndex::restoredFile(const QString& account, const QString& root,
                                                       const QString& path, QString* error) const {
    Statement select(db_,
                     "SELECT folder, digest, uidValidity, uid FROM RestoredFile"
                     " WHERE account = ?1 AND root = ?2 AND path = ?3");
    int rc = SQLITE_ERROR;
    if (select.ok()) {
        select.bind(1, account);
        select.bind(2, root);
        select.bind(3, path);
        sqlite3_stmt* s = select.get();
        // The primary key allows one row at most, so a single step decides: a row is the entry,
        // DONE means the file was not restored yet and leaves the error alone, and anything else
        // is a failure.
        rc = sqlite3_step(s);
        if (rc == SQLITE_ROW)
            return RestoredFile{path, text(s, 0), text(s, 1), quint32(sqlite3_column_int64(s, 2)),
                                quint32(sqlite3_column_int64(s, 3))};
    }
    if (rc != SQLITE_DONE && error)
        *error = QStringLiteral("The message index %1 cannot be read: %2").arg(path_, lastError());
    return std::nullopt;
}

// Clears one account and root, leaving other unfinished restores as they are. It also succeeds
// when there was nothing to remove.
bool MessageIndex::clearRestoredFiles(const QString& account, const QString& root, QString* error) {
    Statement remove(db_, "DELETE FROM RestoredFile WHERE account = ?1 AND root = ?2");
    bool ok = remove.ok();
    if (ok) {
        remove.bind(1, account);
        remove.bind(2, root);
        ok = remove.stepDone();
    }
    return ok || saveFailed(error);
}

// ---------------------------------------------------------------- SharedIndex

SharedIndex& SharedIndex::shared() {
    // Built on the first call, and again on the first call after resetSharedInstance().
    auto& slot = sharedSlot();
    if (!slot) slot.reset(new SharedIndex);
    return *slot;
}

// Destroys the shared object with its records and its open index. References from shared() and
// pointers from pendingRecords() must not be used after this, and records that were not saved are
// lost.
void SharedIndex::resetSharedInstance() { sharedSlot().reset(); }

SharedIndex::~SharedIndex() = default;

QString SharedIndex::documentsDir() const { return paths::documentsDir(); }

// The store is opened on first use. The records exist even when that fails, so later calls return
// them without trying to open it again.
PendingRecords* SharedIndex::pendingRecords() {
    if (!records_) {
        // Has to exist before openStore(), which puts the opened index into it.
        records_ = std::make_unique<PendingRecords>();
        openStore();
    }
    return records_.get();
}

void SharedIndex::openStore() {
    paths::ensureDir(documentsDir());
    QString underlying;
    records_->index_ = MessageIndex::open(storePath(), &underlying);
    if (!records_->index_) {
        // The records go on without a store; saves then fail and are reported.
        reportUnresolved(QStringLiteral("Error Domain=YOUR_ERROR_DOMAIN Code=9999 \"Failed to initialize the "
                                        "application's saved data\""),
                         openFailure(underlying));
    }
}

// True means that nothing is left unsaved, which includes a null pointer and records without
// changes. Whatever fails is also reported to the log.
bool SharedIndex::savePending(PendingRecords* records) {
    if (!records || !records->hasChanges()) return true;
    if (!records->index_) {
        reportUnresolved(
            QStringLiteral("Error Domain=NSCocoaErrorDomain Code=134030 \"The message index has no store\""),
            QStringLiteral("{NSLocalizedDescription = \"%1 records could not be saved\"}")
                .arg(records->pending_.size()));
        return false;
    }
    QString error;
    // On failure the waiting records stay in place and can be saved by a later call.
    if (!records->index_->addRecords(records->pending_, &error)) {
        reportUnresolved(
            QStringLiteral("Error Domain=NSSQLiteErrorDomain \"The message index could not be saved\""),
            QStringLiteral("{reason = \"%1\"}").arg(error));
        return false;
    }
    // Cleared only after addRecords has committed, so a record is at each moment either waiting
    // here or stored in the index.
    records->pending_.clear();
    return true;
}

// Stored records come first, then the waiting ones in the order they were added. A waiting record
// that will update a stored one appears beside it, so the same file can occur twice until the
// save.
QList<FolderInfo> PendingRecords::fetchFolderInfos(const QString& messageId) const {
    QList<FolderInfo> found = index_ ? index_->recordsWithMessageId(messageId) : QList<FolderInfo>();
    for (const FolderInfo& info : pending_)
        if (info.messageId == messageId) found.append(info);
    return found;
}

// Leaves out the records still waiting to be saved, and is 0 when no store could be opened.
int PendingRecords::storedCount() const { return index_ ? index_->count() : 0; }

}  // namespace mk
